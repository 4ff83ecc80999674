// How many threads a kernel may use, and a loop over contiguous blocks.
//
//   int thread_count()
//       VXMEX_NUM_THREADS when it is a positive integer (anything else is
//       ignored), otherwise the CPUs this process may run on, 1 where that
//       is unknown.
//   index_t blocks_of(n, plan)
//       how many blocks parallel_for(n, plan, ...) uses.
//   Status parallel_for(n, plan, body)
//       body(begin, end, slot) -> Status over [0, n) in blocks_of(n, plan)
//       contiguous blocks, slot 0, 1, ... in index order (for per-block
//       scratch taken before the call).  At most plan.threads blocks
//       (and at most 64) whose bounds are multiples of plan.grain; none
//       smaller than plan.min_block, so a small n runs as one call of body
//       on the calling thread, with no thread created.  The calling thread
//       takes the first block.  Every worker is joined before it returns;
//       the result is the status of the first failed block in index order
//       (Status::ok when none failed).
//   Status dynamic_for(n, plan, chunk, body)
//       the same range and workers as parallel_for, but handed out in
//       chunks of at most `chunk` items (whole grains; smaller where a
//       block would be) to whichever worker is free: on a loaded machine a
//       worker that runs slower takes fewer chunks instead of holding up
//       the rest.  The chunks are handed out by stripes: the range is cut
//       into one stripe of consecutive chunks per worker; each worker takes
//       the chunks of its own stripe in order, then what is left of the
//       others'.  So workers write far apart (on fresh memory each faults
//       in its own pages instead of waiting on the one page that another
//       is filling), and a worker's next chunk is mostly the neighbour of
//       its last, whose border rows or planes are still in its cache
//       (measured on 256^3, 8 threads: the fold of 3 x 3 x 3 weights 13 to
//       19 % faster than with chunks from every stripe in turn).  body(begin,
//       end, slot) runs once per chunk, slot being the worker (0 ...
//       blocks_of(n, plan) - 1, for per-worker scratch).  The result is
//       the status of the first failed chunk in index order: once a chunk
//       fails, the chunks after it may be left undone, the chunks before
//       it are all run.
//
// Cancelling: with plan.cancel set, dynamic_for checks it before every
// chunk (the calling thread polls its source, the workers read its flag),
// also when one thread does all, and stops handing out chunks once a stop
// is seen: the result is then Status::cancelled.  parallel_for checks it
// once, before it starts; its bodies check it themselves between chunks.
//
// Workers run body only: they must get plain pointers and ranges, never
// touch a host or an Allocator.  A worker that cannot be started has its
// block run by the calling thread instead, so the work is always done.
#ifndef VXMEX_KERNEL_THREADS_H
#define VXMEX_KERNEL_THREADS_H

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "allocator.h"
#include "cancel.h"
#include "status.h"
#include "types.h"

namespace vxmex {

// A positive decimal integer (surrounding blanks allowed), or 0.
inline int parse_thread_count(const char *text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  long value = 0;
  const char *p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 4096) return 0;  // no machine has more; a typo otherwise
  }
  if (p == text) return 0;
  while (*p == ' ' || *p == '\t') ++p;
  return *p == '\0' && value > 0 ? static_cast<int>(value) : 0;
}

inline int cpu_count() {
#ifdef CPU_COUNT
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  return 1;
}

inline int thread_count() {
  const int forced = parse_thread_count(std::getenv("VXMEX_NUM_THREADS"));
  return forced > 0 ? forced : cpu_count();
}

// How parallel_for splits a range.
struct Plan {
  int threads = 1;        // at most this many blocks
  index_t min_block = 1;  // no block below this many items
  index_t grain = 1;      // block bounds are multiples of this
  Cancel *cancel = nullptr;  // checked between chunks (dynamic_for)
};

namespace detail {

// At most 64 threads per call: beyond that a block start costs more than
// the memory bandwidth it could add.
constexpr int kMaxThreads = 64;

// Stack of a worker: the kernels' frames take a few KiB, and 64 stacks of
// this size stay within what the C library keeps for reuse (glibc: 40
// MiB), where stacks of the default 8 MiB would be mapped and unmapped
// anew at every call (bench/scaling_bench: eight threads start in about
// 180 us, against 250 with stacks of 8 MiB).
constexpr std::size_t kWorkerStack = std::size_t(512) << 10;

template <class Body>
struct Block {
  const Body *body;
  index_t begin, end;
  index_t slot;
  Status status;
  pthread_t id;
  bool started;
};

template <class Body>
void *run_block(void *arg) {
  Block<Body> *b = static_cast<Block<Body> *>(arg);
  b->status = (*b->body)(b->begin, b->end, b->slot);
  return nullptr;
}

// Items per block: even shares of whole grains.
inline index_t block_size(index_t n, const Plan &plan) {
  const index_t grain = std::max<index_t>(1, plan.grain);
  const index_t min_block = std::max<index_t>(1, plan.min_block);
  const index_t most = std::min<index_t>(std::min(plan.threads, kMaxThreads), n / min_block);
  if (most <= 1) return n;
  const index_t units = (n + grain - 1) / grain;
  return (units + most - 1) / most * grain;
}

}  // namespace detail

inline index_t blocks_of(index_t n, const Plan &plan) {
  if (n <= 0) return 0;
  const index_t size = detail::block_size(n, plan);
  return (n + size - 1) / size;
}

template <class Body>
Status parallel_for(index_t n, const Plan &plan, const Body &body) {
  if (n <= 0) return Status::ok;
  if (stop_on_caller(plan.cancel)) return Status::cancelled;
  const index_t size = detail::block_size(n, plan);
  if (size >= n) return body(index_t{0}, n, index_t{0});
  detail::Block<Body> block[detail::kMaxThreads];
  int count = 0;
  for (index_t begin = 0; begin < n; begin += size) {
    block[count] = {&body, begin, std::min(n, begin + size), count, Status::ok, pthread_t(), false};
    ++count;
  }
  pthread_attr_t attr;
  const bool have_attr = pthread_attr_init(&attr) == 0;
  if (have_attr) pthread_attr_setstacksize(&attr, detail::kWorkerStack);  // else the default size
  for (int i = 1; i < count; ++i)
    block[i].started =
        pthread_create(&block[i].id, have_attr ? &attr : nullptr, detail::run_block<Body>, &block[i]) == 0;
  if (have_attr) pthread_attr_destroy(&attr);
  detail::run_block<Body>(&block[0]);
  for (int i = 1; i < count; ++i) {
    if (block[i].started)
      pthread_join(block[i].id, nullptr);
    else
      detail::run_block<Body>(&block[i]);
  }
  for (int i = 0; i < count; ++i)
    if (block[i].status != Status::ok) return block[i].status;
  return Status::ok;
}

template <class Body>
Status dynamic_for(index_t n, const Plan &plan, index_t chunk, const Body &body) {
  if (n <= 0) return Status::ok;
  const index_t workers = blocks_of(n, plan);
  const index_t grain = std::max<index_t>(1, plan.grain);
  Cancel *const cancel = plan.cancel;
  if (workers <= 1) {
    if (!cancel) return body(index_t{0}, n, index_t{0});
    const index_t size = std::max(grain, chunk / grain * grain);
    for (index_t begin = 0; begin < n; begin += size) {
      if (cancel->check_on_caller()) return Status::cancelled;
      const Status s = body(begin, std::min(n, begin + size), index_t{0});
      if (s != Status::ok) return s;
    }
    return Status::ok;
  }
  // Polled once before the workers start: they may take every chunk
  // before the calling thread takes one.
  if (stop_on_caller(cancel)) return Status::cancelled;
  const index_t size = std::max(grain, std::min(chunk, detail::block_size(n, plan)) / grain * grain);
  // Chunk numbers fit a long wherever the n items fit in memory.
  const long chunks = static_cast<long>((n + size - 1) / size);
  // Stripe s holds chunks [s * per_stripe, (s + 1) * per_stripe); taken[s]
  // counts the ones handed out, from its start.
  const long stripes = static_cast<long>(workers);
  const long per_stripe = (chunks + stripes - 1) / stripes;
  std::atomic<long> taken[detail::kMaxThreads];
  long failed_at[detail::kMaxThreads];  // per worker: its first failed chunk, or chunks
  for (long s = 0; s < stripes; ++s) {
    taken[s].store(0, std::memory_order_relaxed);
    failed_at[s] = chunks;
  }
  std::atomic<long> first_failed{chunks};
  Status status[detail::kMaxThreads];
  std::atomic<bool> stopped{false};
  Plan one_each;
  one_each.threads = static_cast<int>(workers);
  parallel_for(workers, one_each, [&](index_t, index_t, index_t slot) {
    // The calling thread runs slot 0 and polls the source; the others
    // read the flag.
    auto stop = [&] {
      if (!cancel || !(slot == 0 ? cancel->check_on_caller() : cancel->seen())) return false;
      stopped.store(true, std::memory_order_relaxed);
      return true;
    };
    // Its own stripe first, then the others' leftovers in turn.  Every
    // stripe is handed out in order, so the chunks before the first failed
    // one all run; a worker goes on after a failure to help with them.
    for (long v = 0; v < stripes; ++v) {
      const long stripe = (static_cast<long>(slot) + v) % stripes;
      for (;;) {
        const long i = taken[stripe].fetch_add(1, std::memory_order_relaxed);
        const long c = stripe * per_stripe + i;
        if (i >= per_stripe || c >= chunks || c > first_failed.load(std::memory_order_relaxed))
          break;  // the rest of the stripe comes after c
        if (stop()) return Status::ok;
        const index_t begin = static_cast<index_t>(c) * size;
        const Status s = body(begin, std::min(n, begin + size), slot);
        // After a failure a worker runs only chunks before it, so its last
        // failure is its first in index order.
        if (s != Status::ok) {
          failed_at[slot] = c;
          status[slot] = s;
          long f = first_failed.load(std::memory_order_relaxed);
          while (c < f && !first_failed.compare_exchange_weak(f, c, std::memory_order_relaxed)) {
          }
        }
      }
    }
    return Status::ok;
  });
  if (stopped.load(std::memory_order_relaxed)) return Status::cancelled;
  index_t first = 0;
  for (index_t w = 1; w < workers; ++w)
    if (failed_at[w] < failed_at[first]) first = w;
  return failed_at[first] < chunks ? status[first] : Status::ok;
}

}  // namespace vxmex

#endif
