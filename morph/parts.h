// The pass on several threads: the output is cut into parts of planes (a
// 3-D image with enough of them) or of rows of every plane (a 2-D image, or
// few planes), and each path computes a part, with the scratch of the
// worker that takes it.  The scratch of every worker is taken in one
// request on the calling thread, before any worker starts; workers see
// plain pointers.  Each output voxel is computed by the same steps
// whatever the parts, so the result does not depend on the thread count.
#ifndef VXMEX_MORPH_PARTS_H
#define VXMEX_MORPH_PARTS_H

#include <algorithm>
#include <cstddef>

#include "../kernel/allocator.h"
#include "../kernel/cancel.h"
#include "../kernel/scratch.h"
#include "../kernel/threads.h"
#include "../kernel/types.h"
#include "scratch.h"

namespace vxmex::morph::detail {

// Output rows [j0, j1) of planes [k0, k1), and the stop check of the
// worker that computes them (run_parts).
struct Part {
  index_t j0, j1, k0, k1;
  Stop stop = {};
};

// Row steps between two checks of a part's stop: under a millisecond of
// work.  The flat paths count a voxel as 64 steps, above what their
// dearest kernels take.
inline constexpr index_t kCheckSteps = index_t(1) << 22;
inline constexpr index_t kFlatSteps = 64;

// Answers a part's stop about every kCheckSteps row steps: each row of
// work adds its steps (voxels times row steps per voxel).  A path that
// stops returns as it does when it gives up, and the pass then ends at
// the next chunk of the thread loop.
class Pace {
 public:
  explicit Pace(const Stop &stop) : stop_(stop) {}
  bool operator()(index_t steps) {
    if ((done_ += steps) < kCheckSteps) return false;
    done_ = 0;
    return stop_();
  }

 private:
  Stop stop_;
  index_t done_ = 0;
};

inline Part whole(Triple d) { return Part{0, d.ny, 0, d.nz}; }

// Work per worker, in voxels times row steps per voxel (a row step takes
// about 0.1 ns per voxel), below which a thread costs more than it saves:
// starting and joining one takes about 50 us, and its caches start cold
// (measured: 2-D and 3-D images of 2^16 to 2^24 voxels on the fold, the
// runs and the box ran no slower on eight threads than on one, within the
// noise of a shared machine).
constexpr index_t kMinWorkPerThread = index_t{4} << 20;

// Parts per worker where parts share nothing: enough that a worker slowed
// by other work on the machine takes fewer (measured: the fold of 3 x 3 x 3
// on 256^3 takes 15 % less time on eight threads than with one part each).
inline constexpr index_t kPartsPerWorker = 8;

// Items per chunk of dynamic_for over n items of plan, for per_worker
// chunks per worker: an even share, in whole grains.  Where there are
// several workers this is never more than a block, whose size is a whole
// number of grains of at least n / workers.
inline index_t chunk_of(index_t n, const Plan &plan, index_t per_worker) {
  const index_t grain = std::max<index_t>(1, plan.grain);
  const index_t parts = std::max<index_t>(1, blocks_of(n, plan) * per_worker);
  return ((n + parts - 1) / parts + grain - 1) / grain * grain;
}

// A split of the output into parts of planes or of rows, computed by
// workers, each with a slot of scratch.  A part's bounds do not change
// its voxels' values, so free workers may take the next part in turn
// (dynamic_for).
struct Split {
  Plan plan;  // of the units among the workers
  bool planes;
  index_t units;           // planes or rows
  index_t per_worker = 1;  // parts per worker
  index_t workers() const { return blocks_of(units, plan); }
  // Units per part: as even a share as per_worker parts per worker give.
  index_t chunk() const { return chunk_of(units, plan, per_worker); }
  // Rows of a plane that one part holds at most.
  index_t rows_per_part(Triple d) const { return planes ? d.ny : chunk(); }
  Part part(Triple d, index_t begin, index_t end) const {
    return planes ? Part{0, d.ny, begin, end} : Part{begin, end, 0, d.nz};
  }
};

// Parts of planes when there are enough planes for every thread (of rows
// when the path pays less for the rows that neighbouring parts share than
// for shared planes, and there are enough rows).  steps: row steps per
// voxel, for the cut-off; per_worker: parts per worker (kPartsPerWorker
// where parts share nothing); cancel: polled between parts (and within
// them, Pace).
inline Split split_of(Triple d, int threads, index_t steps, bool rows_first, index_t per_worker,
                      index_t min_work = kMinWorkPerThread, Cancel *cancel = nullptr) {
  const index_t enough = 4 * index_t(threads);
  Split s;
  s.planes = rows_first ? !(d.ny >= enough || d.ny >= d.nz) : (d.nz >= enough || d.nz >= d.ny);
  s.units = s.planes ? d.nz : d.ny;
  s.per_worker = per_worker;
  const double unit_work = double(d.nx) * double(s.planes ? d.ny : d.nz) * double(steps);
  s.plan.threads = threads;
  s.plan.cancel = cancel;
  s.plan.min_block = std::max<index_t>(1, index_t(double(min_work) / std::max(1.0, unit_work)));
  return s;
}

// dynamic_for (kernel/threads.h) for a body(begin, end, slot) -> bool:
// false when a chunk returned false (chunks after it may be left undone)
// or when plan.cancel was seen.
template <class Body>
bool each_chunk(index_t n, const Plan &plan, index_t chunk, const Body &body) {
  // The status only carries a refusal of the path to the end of the loop.
  return dynamic_for(n, plan, chunk, [&](index_t begin, index_t end, index_t slot) {
           return body(begin, end, slot) ? Status::ok : Status::bad_argument;
         }) == Status::ok;
}

// One request for the scratch of every worker: slot s at get(s), each of
// per items of T rounded up to whole cache lines.  None (ok() false, get()
// null, nothing asked) for per = 0; none either when the total is over the
// limit or the allocator refuses.
template <class T>
class SlotScratch {
 public:
  SlotScratch(Allocator &alloc, index_t slots, std::size_t per) : stride_(stride(per)), mem_(alloc) {
    if (per > 0 && fits(slots, per)) mem_.resize(sat_mul(stride_, std::size_t(slots)));
  }
  // Whether slots of per items stay within the limit.
  static bool fits(index_t slots, std::size_t per) {
    return sat_mul(stride(per), std::size_t(slots)) <= kScratchLimit<T>;
  }
  // How many of threads have slots of per items within the limit (1 at
  // least, whose slot the limit may still refuse).
  static int threads_within_limit(int threads, std::size_t per) {
    const std::size_t most = kScratchLimit<T> / std::max<std::size_t>(stride(per), 1);
    return int(std::max<std::size_t>(1, std::min<std::size_t>(std::size_t(threads), most)));
  }
  bool ok() const { return mem_.get() != nullptr; }
  T *get(index_t slot) const { return ok() ? mem_.get() + stride_ * std::size_t(slot) : nullptr; }

 private:
  static constexpr std::size_t kLine = 64 / sizeof(T);  // items of a cache line
  static std::size_t stride(std::size_t per) { return sat_add(per, kLine - 1) / kLine * kLine; }

  std::size_t stride_;
  Scratch<T> mem_;
};

// path(part, scratch) -> bool for every part of split, on its workers;
// false when a part returned false.
template <class T, class Path>
bool run_parts(const Split &split, Triple d, const SlotScratch<T> &mem, const Path &path) {
  return each_chunk(split.units, split.plan, split.chunk(), [&](index_t b, index_t e, index_t slot) {
    Part part = split.part(d, b, e);
    part.stop = Stop{split.plan.cancel, slot == 0};
    return path(part, mem.get(slot));
  });
}

}  // namespace vxmex::morph::detail

#endif
