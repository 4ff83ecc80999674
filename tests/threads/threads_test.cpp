// The thread helper, and the kernels giving the same results for every
// thread count (the block cut-off lowered so that small inputs split).
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/threads.h"
#include "psi/psi.h"

using vxmex::index_t;
using vxmex::Plan;
using vxmex::Status;
namespace psi = vxmex::psi;

namespace {

const int kThreadCounts[] = {1, 2, 3, 8};

Plan split(int threads, index_t min_block, index_t grain = 1) {
  Plan p;
  p.threads = threads;
  p.min_block = min_block;
  p.grain = grain;
  return p;
}

// Bits of a vector of doubles, so that NaN and signed zeros compare.
std::vector<std::uint64_t> bits(const std::vector<double> &v) {
  std::vector<std::uint64_t> b(v.size());
  if (!v.empty()) std::memcpy(b.data(), v.data(), v.size() * sizeof(double));
  return b;
}

// The kernel's own split with no cut-off, so that small inputs split.
Plan uncut(int threads) {
  Plan p = psi::plan(threads);
  p.min_block = 1;
  return p;
}

}  // namespace

TEST(ThreadCount, EnvironmentOrAffinity) {
  struct Case {
    const char *text;
    int parsed;
  } cases[] = {{"8", 8}, {" 3 ", 3}, {"1", 1}, {"0", 0}, {"-2", 0}, {"2x", 0}, {"", 0},
               {"1.5", 0}, {"99999999999999999999", 0}, {nullptr, 0}};
  for (const Case &c : cases) EXPECT_EQ(vxmex::parse_thread_count(c.text), c.parsed) << (c.text ? c.text : "null");

  EXPECT_GE(vxmex::cpu_count(), 1);
  const char *saved = std::getenv("VXMEX_NUM_THREADS");
  const std::string keep = saved ? saved : "";
  setenv("VXMEX_NUM_THREADS", "5", 1);
  EXPECT_EQ(vxmex::thread_count(), 5);
  for (const char *bad : {"0", "-1", "many", ""}) {
    setenv("VXMEX_NUM_THREADS", bad, 1);
    EXPECT_EQ(vxmex::thread_count(), vxmex::cpu_count()) << bad;
  }
  if (saved)
    setenv("VXMEX_NUM_THREADS", keep.c_str(), 1);
  else
    unsetenv("VXMEX_NUM_THREADS");
}

TEST(ParallelFor, BlocksCoverTheRangeInOrder) {
  struct Case {
    index_t n, min_block, grain;
    int threads;
    index_t blocks;
  } cases[] = {
      {100, 1, 1, 8, 8}, {100, 1, 2, 3, 3}, {7, 1, 2, 8, 4}, {100, 40, 1, 8, 2},
      {100, 200, 1, 8, 1}, {1, 1, 1, 8, 1}, {1024, 1, 1, 200, 64}, {1000, 1, 1, 200, 63},
  };
  for (const Case &c : cases) {
    const Plan p = split(c.threads, c.min_block, c.grain);
    ASSERT_EQ(vxmex::blocks_of(c.n, p), c.blocks) << c.n << " " << c.threads;
    std::vector<index_t> begin(c.blocks, -1), end(c.blocks, -1);
    std::vector<int> hits(c.n, 0);
    const Status s = vxmex::parallel_for(c.n, p, [&](index_t b, index_t e, index_t slot) {
      begin[slot] = b;
      end[slot] = e;
      for (index_t i = b; i < e; ++i) ++hits[i];
      return Status::ok;
    });
    EXPECT_EQ(s, Status::ok);
    for (index_t i = 0; i < c.n; ++i) ASSERT_EQ(hits[i], 1) << i;
    for (index_t k = 0; k < c.blocks; ++k) {
      EXPECT_EQ(begin[k], k == 0 ? 0 : end[k - 1]);
      EXPECT_EQ(begin[k] % c.grain, 0);
    }
    EXPECT_EQ(end[c.blocks - 1], c.n);
  }
}

TEST(ParallelFor, OneBlockRunsOnTheCallingThread) {
  const pthread_t self = pthread_self();
  for (const Plan &p : {split(1, 1), split(8, 1000)}) {
    int calls = 0;
    bool here = false;
    vxmex::parallel_for(100, p, [&](index_t, index_t, index_t) {
      ++calls;
      here = pthread_equal(pthread_self(), self);
      return Status::ok;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(here);
  }
}

TEST(ParallelFor, FirstFailedBlockWinsAfterAllRan) {
  // Blocks of 10; blocks 2 and 5 fail with different codes.
  std::vector<int> done(8, 0);
  const Status s = vxmex::parallel_for(80, split(8, 1), [&](index_t b, index_t, index_t slot) {
    done[slot] = 1;
    if (b == 50) return Status::no_memory;
    if (b == 20) return Status::negative_x;
    return Status::ok;
  });
  EXPECT_EQ(s, Status::negative_x);
  for (int d : done) EXPECT_EQ(d, 1);
}

// ------------------------------------------------------------ nq_psi

TEST(ThreadsPsi, SameBitsAndRefusalForEveryCount) {
  // Points of every path: zero, tiny, the asymptotic pairs, +Inf, NaN.
  std::vector<double> x;
  for (int i = 0; i < 301; ++i) x.push_back(i % 7 == 0 ? 0.37 * i : 1e-3 * i + (i % 3) * 25.0);
  x[11] = 0;
  x[12] = HUGE_VAL;
  x[13] = NAN;
  x[14] = 1e-300;
  struct Run {
    index_t k0, m;
  } runs[] = {{0, 1}, {1, 1}, {0, 3}, {2, 4}, {0, 6}, {3, 40}, {500, 20}};
  for (const Run &r : runs) {
    const index_t p = static_cast<index_t>(x.size());
    std::vector<double> one(r.m * p);
    ASSERT_EQ(psi::polygamma(r.k0, r.m, x.data(), p, one.data(), vxmex::heap_allocator(), split(1, 1)),
              Status::ok);
    for (int t : kThreadCounts) {
      std::vector<double> many(r.m * p);
      ASSERT_EQ(psi::polygamma(r.k0, r.m, x.data(), p, many.data(), vxmex::heap_allocator(), uncut(t)),
                Status::ok);
      EXPECT_EQ(bits(many), bits(one)) << "k0 " << r.k0 << " m " << r.m << " threads " << t;
    }
  }
  // The refusal of the first refused point wins, whichever block holds it:
  // 216 orders from 0 shift beyond the limit at 0.5, not at 1e10.
  std::vector<double> y(64, 1e10);
  struct Refusal {
    index_t nmax_at, negative_at;
    Status status;
  } refusals[] = {{5, 60, Status::nmax}, {60, 5, Status::negative_x}, {-1, 40, Status::negative_x}};
  for (const Refusal &c : refusals) {
    std::vector<double> z = y;
    if (c.nmax_at >= 0) z[c.nmax_at] = 0.5;
    z[c.negative_at] = -1;
    std::vector<double> out(217 * z.size());
    for (int t : kThreadCounts) {
      EXPECT_EQ(psi::polygamma(0, 217, z.data(), 64, out.data(), vxmex::heap_allocator(), uncut(t)),
                c.status)
          << t;
      if (c.nmax_at < 0) {
        EXPECT_EQ(psi::digamma(z.data(), 64, out.data(), uncut(t)), c.status) << t;
      }
    }
  }
}
