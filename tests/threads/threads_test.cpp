// The thread helper, and the kernels giving the same results for every
// thread count (the block cut-off lowered so that small inputs split).
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "components/components.h"
#include "components/tratab.h"
#include "kernel/options.h"
#include "kernel/threads.h"
#include "morph/morph.h"
#include "psi/psi.h"
#include "tests/morph/morph_cases.h"
#include "tests/support/env_guard.h"
#include "tests/support/test_allocator.h"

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

using Counting = vxtest::TestAllocator;

// The kernel's own split with no cut-off, so that small inputs split.
Plan uncut(int threads) {
  Plan p = psi::detail::plan(threads);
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
  const vxtest::EnvGuard env("VXMEX_NUM_THREADS", "5");
  EXPECT_EQ(vxmex::thread_count(), 5);
  for (const char *bad : std::initializer_list<const char *>{"0", "-1", "many", "", nullptr}) {
    env.set(bad);
    EXPECT_EQ(vxmex::thread_count(), vxmex::cpu_count()) << (bad ? bad : "unset");
  }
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

TEST(DynamicFor, ChunksCoverTheRangeOnce) {
  struct Case {
    index_t n, min_block, grain, chunk;
    int threads;
  } cases[] = {
      {1000, 1, 1, 7, 8}, {1000, 1, 4, 10, 3}, {1000, 1, 1, 5000, 8}, {10, 1, 2, 1, 8},
      {100, 200, 1, 10, 8}, {4096, 1, 1, 1, 64}, {90, 1, 1, 10, 8},
  };
  for (const Case &c : cases) {
    const Plan p = split(c.threads, c.min_block, c.grain);
    const index_t workers = vxmex::blocks_of(c.n, p);
    std::vector<int> hits(c.n, 0);
    std::vector<int> bad(workers, 0);
    const Status s = vxmex::dynamic_for(c.n, p, c.chunk, [&](index_t b, index_t e, index_t slot) {
      if (slot < 0 || slot >= workers) return Status::no_memory;
      // Whole grains (but the last), at most a chunk or a block.
      if (b % c.grain != 0 || (e != c.n && e % c.grain != 0)) bad[slot] = 1;
      if (workers > 1 && e - b > std::max(c.grain, c.chunk)) bad[slot] = 1;
      for (index_t i = b; i < e; ++i) ++hits[i];
      return Status::ok;
    });
    EXPECT_EQ(s, Status::ok) << c.n << " " << c.threads;
    for (index_t i = 0; i < c.n; ++i) ASSERT_EQ(hits[i], 1) << c.n << " " << c.threads << " at " << i;
    for (int b : bad) EXPECT_EQ(b, 0) << c.n << " " << c.threads;
  }
}

TEST(DynamicFor, FirstFailedChunkWins) {
  // 80 chunks of 10 on 8 workers, stripes of 10 chunks: two chunks of
  // different stripes fail with different codes, in either order of time.
  // In the second case the first in index order (the last of the first
  // stripe) is handed out well after the second (the first of the second
  // stripe); in the third the first stripe's worker is held up in its
  // first chunk, so that the second stripe's worker fails, goes on, and
  // meets the first failure in index order in the first stripe's
  // leftovers.  Every chunk before it runs.
  struct Case {
    index_t first, second;
    bool slow_start;
  } cases[] = {{20, 150, false}, {90, 100, false}, {50, 100, true}};
  for (const Case &c : cases) {
    for (int rep = 0; rep < 20; ++rep) {
      std::vector<int> done(80, 0);
      const Status s = vxmex::dynamic_for(800, split(8, 1), 10, [&](index_t b, index_t, index_t) {
        if (b == 0 && c.slow_start) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        done[b / 10] = 1;
        if (b == c.second) return Status::no_memory;
        if (b == c.first) return Status::negative_x;
        return Status::ok;
      });
      EXPECT_EQ(s, Status::negative_x) << c.first;
      for (index_t k = 0; k <= c.first / 10; ++k) EXPECT_EQ(done[k], 1) << c.first << " " << k;
    }
  }
  int calls = 0;
  EXPECT_EQ(vxmex::dynamic_for(100, split(8, 1000), 10, [&](index_t b, index_t e, index_t slot) {
    ++calls;
    return b == 0 && e == 100 && slot == 0 ? Status::nmax : Status::ok;
  }), Status::nmax);
  EXPECT_EQ(calls, 1);
}

TEST(DynamicFor, CancelStopsBetweenChunksAndPollsOnTheCallingThread) {
  // The poll answers yes from its third call on; it must only ever run on
  // the calling thread.  One thread (min_block above n) and eight.
  struct Source {
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> polls{0};
    std::atomic<bool> off_caller{false};
  };
  for (const index_t min_block : {index_t{100000}, index_t{1}}) {
    Source src;
    vxmex::Cancel cancel(
        [](void *c) {
          Source *s = static_cast<Source *>(c);
          if (std::this_thread::get_id() != s->caller) s->off_caller = true;
          return ++s->polls >= 3;
        },
        &src);
    Plan p = split(8, min_block);
    p.cancel = &cancel;
    std::atomic<int> chunks{0};
    // Workers hold their chunk until the stop is seen (10 s at most), so
    // that the calling thread takes chunks and polls whatever the load:
    // the stop reaches them through the flag alone.
    const Status s = vxmex::dynamic_for(8000, p, 10, [&](index_t, index_t, index_t slot) {
      ++chunks;
      for (int i = 0; slot != 0 && i < 10000 && !cancel.seen(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return Status::ok;
    });
    EXPECT_EQ(s, Status::cancelled) << min_block;
    EXPECT_LT(chunks.load(), 800) << min_block;  // stopped well before the end
    EXPECT_TRUE(cancel.seen());
    EXPECT_FALSE(src.off_caller.load()) << min_block;
  }
  // Asked before the start: no chunk and no block runs.
  vxmex::Cancel asked;
  asked.request();
  Plan p = split(8, 1);
  p.cancel = &asked;
  int calls = 0;
  auto body = [&](index_t, index_t, index_t) {
    ++calls;
    return Status::ok;
  };
  EXPECT_EQ(vxmex::dynamic_for(100, p, 10, body), Status::cancelled);
  EXPECT_EQ(vxmex::parallel_for(100, p, body), Status::cancelled);
  EXPECT_EQ(calls, 0);
  // A Cancel never asked changes nothing.
  vxmex::Cancel idle;
  p.cancel = &idle;
  EXPECT_EQ(vxmex::dynamic_for(100, p, 10, body), Status::ok);
  EXPECT_EQ(calls, 10);
}

TEST(StatusText, EveryCodeHasItsOwnSentence) {
  std::vector<std::string> seen;
  for (int c = 0; c <= static_cast<int>(Status::cancelled); ++c) {
    const std::string t = vxmex::status_text(static_cast<Status>(c));
    EXPECT_NE(t, "Unknown status.") << c;
    EXPECT_EQ(t.back(), '.') << c;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), t), 0) << t;
    seen.push_back(t);
  }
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
    ASSERT_EQ(psi::detail::polygamma(r.k0, r.m, x.data(), p, one.data(), vxmex::heap_allocator(), split(1, 1)),
              Status::ok);
    for (int t : kThreadCounts) {
      std::vector<double> many(r.m * p);
      ASSERT_EQ(psi::detail::polygamma(r.k0, r.m, x.data(), p, many.data(), vxmex::heap_allocator(), uncut(t)),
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
      EXPECT_EQ(psi::detail::polygamma(0, 217, z.data(), 64, out.data(), vxmex::heap_allocator(), uncut(t)),
                c.status)
          << t;
      if (c.nmax_at < 0) {
        EXPECT_EQ(psi::detail::digamma(z.data(), 64, out.data(), uncut(t)), c.status) << t;
      }
    }
  }
}

// ------------------------------------------------------------ vx_components

namespace {

vxmex::Options threads(int t, vxmex::Allocator *a = nullptr) {
  vxmex::Options o;
  o.threads = t;
  o.allocator = a;
  return o;
}

vxmex::Options one_thread() { return threads(1); }

}  // namespace

TEST(ThreadsComponents, SameLabelsAndCountForEveryCount) {
  // Random images whose components cross every slab border, flat and thin
  // shapes, and combs: columns rising through the planes from different
  // first planes and joined only in the last, in 3-D and in 2-D, so that
  // roots are passed across every border and the first voxels of the
  // components lie in different slabs; and two columns, the second in
  // the last planes only, so few labels that they are numbered on the
  // calling thread, the second's first label far from its number.
  struct Image {
    vxmex::Triple d;
    double density;  // 0: a comb, -1: columns at x = 0 and, in the last planes, x = 2
  } images[] = {{{7, 6, 9}, 0.5},   {{33, 5, 17}, 0.3}, {{40, 31, 1}, 0.55}, {{2, 50, 1}, 0.6},
                {{1, 9, 23}, 0.5},  {{5, 1, 30}, 0.7},  {{66, 4, 8}, 0.8},   {{4, 4, 64}, 0.25},
                {{13, 3, 40}, 0.0}, {{13, 40, 1}, 0.0}, {{4, 2, 12}, -1.0}};
  std::mt19937 gen(7);
  for (const Image &im : images) {
    const index_t n = im.d.count();
    std::vector<double> bw(n);
    std::bernoulli_distribution on(std::max(im.density, 0.0));
    for (double &v : bw) v = on(gen) ? 1.0 : 0.0;
    if (im.density < 0)
      for (index_t z = 0; z < im.d.nz; ++z) {
        bw[im.d.nx * im.d.ny * z] = 1;
        if (z >= im.d.nz - 2) bw[2 + im.d.nx * im.d.ny * z] = 1;
      }
    index_t lone_tooth = -1;  // a voxel of the comb's third component
    if (im.density == 0) {
      // Teeth at even x, rising from plane (row) first[x / 2] to the last,
      // where x 0..6 and x 10..12 are bridged: three components, the
      // tooth at x 8 numbered last.
      const bool planes = im.d.nz > 1;
      const index_t last = (planes ? im.d.nz : im.d.ny) - 1, row = planes ? im.d.nx : 0;
      const auto at = [&](index_t x, index_t u) { return x + (planes ? im.d.nx * im.d.ny * u + row : im.d.nx * u); };
      const index_t first[] = {5, 0, 17, 31, 2, 0, 38};
      for (index_t x = 0; x < im.d.nx; x += 2)
        for (index_t u = first[x / 2]; u <= last; ++u) bw[at(x, u)] = 1;
      for (index_t x = 0; x < im.d.nx; ++x)
        if (x < 7 || x > 9) bw[at(x, last)] = 1;
      lone_tooth = at(8, last);
    }
    for (int conn : {6, 18, 26}) {
      std::vector<double> one(n);
      index_t count_one = -1;
      ASSERT_EQ(vxmex::components::label(bw.data(), im.d, conn, one.data(), count_one, one_thread()),
                Status::ok);
      if (im.density < 0) {
        EXPECT_EQ(count_one, 2);
      }
      if (lone_tooth >= 0) {
        EXPECT_EQ(count_one, 3);
        EXPECT_EQ(one[lone_tooth], 3);
      }
      for (int t : kThreadCounts) {
        std::vector<double> many(n, -1);
        index_t count = -1;
        ASSERT_EQ(vxmex::components::detail::label_with(bw.data(), im.d, conn, many.data(), count, threads(t), 1),
                  Status::ok);
        EXPECT_EQ(count, count_one) << im.d.nx << "x" << im.d.ny << "x" << im.d.nz << " conn " << conn << " threads " << t;
        EXPECT_TRUE(many == one) << im.d.nx << "x" << im.d.ny << "x" << im.d.nz << " conn " << conn << " threads " << t;
      }
    }
  }
}

// The union-find under merge orders that build long paths (chains merged
// from either end, a star whose hub is the largest label) and at random:
// four threads merging at once with shared links, and one thread with
// plain links, both leave every set under its smallest label, every entry
// at or below its own label, and the sets that a search of the pairs
// finds; every merge returns a member of the merged set.
template <class Label>
void expect_union_find_matches_search() {
  using vxmex::components::detail::find_root;
  using vxmex::components::detail::PlainLinks;
  using vxmex::components::detail::SharedLinks;
  using vxmex::components::detail::unite;
  constexpr Label n = 3000;
  std::mt19937 gen(11);
  std::vector<std::vector<std::pair<Label, Label>>> orders(4);
  for (Label i = n - 2; i >= 1; --i)  // chain from the top, within residues mod 5
    if (i + 5 < n) orders[0].push_back({Label(i + 5), i});
  for (Label i = 1; i + 3 < n; ++i) orders[1].push_back({i, Label(i + 3)});  // from the bottom, mod 3
  for (Label i = 1; i + 1 < n; i += 2) orders[2].push_back({Label(n - 1), i});  // star on the largest label
  for (int k = 0; k < 1500; ++k) orders[3].push_back({Label(1 + gen() % (n - 1)), Label(1 + gen() % (n - 1))});
  for (const auto &pairs : orders) {
    // Smallest label of every label's set, by a search of the pairs.
    std::vector<std::vector<Label>> next(n);
    for (const auto &p : pairs) {
      next[p.first].push_back(p.second);
      next[p.second].push_back(p.first);
    }
    std::vector<Label> want(n, 0);
    for (Label s = 1; s < n; ++s) {
      if (want[s]) continue;
      std::vector<Label> todo{s};
      want[s] = s;
      while (!todo.empty()) {
        const Label x = todo.back();
        todo.pop_back();
        for (Label y : next[x])
          if (!want[y]) want[y] = s, todo.push_back(y);
      }
    }
    for (bool shared : {true, false}) {
      std::vector<Label> parent(n);
      for (Label l = 0; l < n; ++l) parent[l] = l;
      std::atomic<int> wrong{0};
      const auto merge = [&](std::size_t first, std::size_t step) {
        for (std::size_t k = first; k < pairs.size(); k += step) {
          const Label a = pairs[k].first, b = pairs[k].second;
          const Label r = shared ? unite<SharedLinks>(parent.data(), a, b)
                                 : unite<PlainLinks>(parent.data(), find_root(parent.data(), a), b);
          if (want[r] != want[a]) ++wrong;
        }
      };
      if (shared) {
        std::vector<std::thread> workers;
        for (std::size_t t = 0; t < 4; ++t) workers.emplace_back(merge, t, 4);
        for (std::thread &w : workers) w.join();
      } else {
        merge(0, 1);
      }
      EXPECT_EQ(wrong, 0);
      for (Label l = 1; l < n; ++l) {
        ASSERT_LE(parent[l], l) << "label " << l << (shared ? " shared" : " plain");
        ASSERT_EQ(find_root(parent.data(), l), want[l]) << "label " << l << (shared ? " shared" : " plain");
      }
    }
  }
}

TEST(UnionFind, MergesInAnyOrderKeepTheSmallestRoot) {
  expect_union_find_matches_search<std::uint32_t>();
  expect_union_find_matches_search<std::uint64_t>();
}

// A refused block anywhere in the slab path: no_memory, nothing held.
TEST(ThreadsComponents, RefusedBlockReleasesEverything) {
  const vxmex::Triple d{12, 10, 8};
  std::vector<double> bw(d.count());
  for (index_t i = 0; i < d.count(); ++i) bw[i] = (i * 7919) % 5 < 2;
  std::vector<double> out(d.count());
  index_t count = -1;
  Counting all;
  ASSERT_EQ(vxmex::components::detail::label_with(bw.data(), d, 26, out.data(), count, threads(3, &all), 1), Status::ok);
  ASSERT_GT(all.requests(), 1);
  for (int k = 1; k <= all.requests(); ++k) {
    Counting a(k);
    EXPECT_EQ(vxmex::components::detail::label_with(bw.data(), d, 26, out.data(), count, threads(3, &a), 1), Status::no_memory) << k;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(a.held(), 0) << k;
  }
}

// ------------------------------------------------------------ vx_morph

TEST(ThreadsMorph, SameBitsForEveryCountOnEveryPath) {
  using morph_cases::show;
  namespace mc = morph_cases;
  std::mt19937_64 rng(20261224);
  enum Kind { weights, ball, box };
  struct Case {
    vxmex::Triple d, kd;
    Kind kind;
  } cases[] = {
      // many planes (blocks of planes), few planes (blocks of rows), 2-D
      {{13, 9, 35}, {3, 3, 3}, weights}, {{17, 40, 6}, {3, 3, 3}, weights},
      {{64, 5, 9}, {5, 5, 5}, weights},  // rows of 64: the fold's ring
      {{40, 37, 1}, {3, 3, 1}, weights}, {{13, 9, 35}, {5, 5, 5}, ball},
      {{17, 40, 6}, {7, 7, 7}, ball},    {{40, 37, 1}, {5, 5, 1}, ball},
      {{13, 9, 35}, {3, 3, 3}, box},     {{17, 40, 6}, {3, 3, 3}, box},
      {{13, 9, 35}, {3, 11, 11}, box},   {{13, 9, 35}, {9, 9, 11}, box},
      {{17, 40, 6}, {12, 10, 3}, box},
      {{40, 37, 1}, {3, 3, 1}, box},     {{40, 37, 1}, {9, 13, 1}, box},
  };
  for (const Case &c : cases) {
    std::vector<double> ker;
    if (c.kind == weights)  // distinct weights, NaN and signed zeros among them
      ker = mc::random_values(rng, c.kd.count(), mc::kWeightPalette, 0.5);
    else
      ker = mc::flat_kernels(c.kd, rng)[c.kind == ball ? 2 : 0];
    // A clean image takes the flat paths; NaN or -0 in one voxel, late or
    // early, sends the whole pass to the fold.
    std::vector<double> clean = mc::clean_values(rng, c.d.count()), late = clean, early = clean;
    late[late.size() - 3] = -0.0;
    early[c.d.nx * 2 + 1] = mc::kNaN;
    for (const std::vector<double> *img : {&clean, &late, &early}) {
      for (bool dilate : {true, false}) {
        const std::vector<double> want = vxmex::reference::literal_fold(*img, c.d, ker, c.kd, dilate);
        // Refused: the flat path's scratch or the fold's ring (read in place).
        for (int fail_at : {0, 1, 2}) {
          for (int t : kThreadCounts) {
            Counting alloc(fail_at);
            std::vector<double> out(img->size(), 12345.0);
            vxmex::Options opt;
            opt.threads = t;
            opt.allocator = &alloc;
            ASSERT_EQ(vxmex::morph::detail::do_it(img->data(), c.d, ker.data(), c.kd, dilate,
                                                  out.data(), opt, 1),
                      vxmex::Status::ok);
            EXPECT_TRUE(mc::same_bits(out, want))
                << show(c.d) << " kernel " << show(c.kd) << " kind " << c.kind << " image "
                << (img == &clean ? "clean" : img == &late ? "late -0" : "early NaN")
                << (dilate ? " dilate" : " erode") << " refusing call " << fail_at << " threads " << t;
            EXPECT_EQ(alloc.held(), 0);
          }
        }
      }
    }
  }
}

TEST(ThreadsMorph, FlatRunsByRowsSameBitsForEveryCount) {
  // The runs path by rows is taken only when the plane ring would pass the
  // scratch limit; here its blocks run directly.
  namespace detail = vxmex::morph::detail;
  using Op = detail::Dilate<double, vxmex::Isa::scalar>;
  using Runs = detail::FlatRuns<Op>;
  std::mt19937_64 rng(31);
  for (vxmex::Triple d : {vxmex::Triple{13, 9, 35}, vxmex::Triple{17, 40, 6}, vxmex::Triple{40, 37, 1}}) {
    const vxmex::Triple kd{5, 5, d.nz > 1 ? 5 : 1};
    const std::vector<double> ker = morph_cases::flat_kernels(kd, rng)[2];
    std::vector<double> img = morph_cases::clean_values(rng, d.count());
    detail::Box bx{};
    bool full = true;
    ASSERT_TRUE(detail::flat_kernel<double>(ker.data(), kd, d, &bx, &full));
    static Runs::Plan plan;
    ASSERT_TRUE(Runs::plan(ker.data(), kd, d, bx, &plan));
    const std::vector<double> want = vxmex::reference::literal_fold(img, d, ker, kd, true);
    for (int t : kThreadCounts) {
      const detail::Split split = detail::split_of(d, t, 1, false, 8, 1);
      const detail::SlotScratch<double> mem(vxmex::heap_allocator(), split.workers(),
                                            Runs::scratch_items_rows(d, kd, plan));
      std::vector<double> out(img.size(), 12345.0);
      EXPECT_TRUE(detail::run_parts(split, d, mem, [&](const detail::Part &part, double *m) {
        return Runs::run_rows(img.data(), d, kd, plan, out.data(), m, part);
      }));
      EXPECT_TRUE(morph_cases::same_bits(out, want)) << morph_cases::show(d) << " threads " << t;
    }
  }
}
