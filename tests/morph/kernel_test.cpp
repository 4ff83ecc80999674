// The kernel pass alone (morph/morph.h, no host): every path against the
// literal fold, bit for bit, and what the pass does with its scratch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "morph/morph.h"
#include "tests/morph/morph_cases.h"
#include "tests/reference/literal_fold.h"
#include "tests/support/test_allocator.h"

using namespace morph_cases;
using vxmex::Isa;
using vxmex::reference::literal_fold;
using vxmex::reference::plain_index;
namespace detail = vxmex::morph::detail;

namespace {

std::vector<double> run_do_it(const std::vector<double> &img, Triple d,
                              const std::vector<double> &ker, Triple kd, bool dilate,
                              vxmex::Allocator &alloc) {
  std::vector<double> out(img.size(), 12345.0);  // the pass ignores what out holds
  vxmex::Options opt;
  opt.threads = 1;
  opt.allocator = &alloc;
  EXPECT_EQ(detail::do_it(img.data(), d, ker.data(), kd, dilate, out.data(), opt),
            vxmex::Status::ok);
  return out;
}

std::vector<double> run_do_it(const std::vector<double> &img, Triple d,
                              const std::vector<double> &ker, Triple kd, bool dilate) {
  vxtest::TestAllocator alloc;
  std::vector<double> out = run_do_it(img, d, ker, kd, dilate, alloc);
  EXPECT_EQ(alloc.held(), 0);
  return out;
}

// The general path with the instruction set forced, its rows copied into
// the ring where that is wanted, or read in place.
std::vector<double> run_fold(Isa isa, bool ring, const std::vector<double> &img, Triple d,
                             const std::vector<double> &ker, Triple kd, bool dilate) {
  std::vector<double> out(img.size(), 12345.0);
  vxtest::TestAllocator alloc(ring ? 0 : 1);
  detail::with_step<double>(dilate, isa, [&](auto op) {
    return detail::fold<decltype(op)>(img.data(), d, ker.data(), kd, out.data(), alloc);
  });
  EXPECT_EQ(alloc.held(), 0);
  EXPECT_EQ(alloc.requests(), detail::RingRows<double>::wanted(d, kd) ? 1 : 0);
  return out;
}

// The instruction sets up to the one a call would choose (VXMEX_SIMD may
// lower it): each is tested directly.
std::vector<Isa> isas() {
  std::vector<Isa> v;
  for (Isa isa : {Isa::scalar, Isa::sse2, Isa::avx})
    if (isa <= vxmex::chosen_isa()) v.push_back(isa);
  return v;
}

const char *name_of(Isa isa) { return vxmex::isa_name(isa); }

bool avx_chosen() { return vxmex::chosen_isa() == Isa::avx; }

// The reason an AVX-only test gives when it cannot run.
const char *const kNoAvx = "AVX is not available: the processor lacks it or VXMEX_SIMD forbids it";

// The dilation or erosion step of doubles.
double step(bool dilate, double o, double p) { return dilate ? (o > p ? o : p) : (o > p ? p : o); }

struct Shape {
  Triple img, ker;
};

// Rows long enough for full vector tiles and their remainders, rows
// shorter than the kernel, even and odd sizes, more than one element chunk
// (7x7x7), a kernel too wide for the runs path (70x1), a 3-D kernel of
// depth 1 on several planes, rows of 255, 256 and 257 (the ring for 256,
// for planes of 512, with a kernel taller than the image, and over more
// than one tile of output rows in both axes, its slots reused).
const std::vector<Shape> kShapes = {
    {{1, 1, 1}, {1, 1, 1}},   {{1, 7, 1}, {1, 3, 1}},    {{7, 1, 1}, {4, 1, 1}},
    {{37, 9, 1}, {3, 3, 1}},  {{40, 5, 1}, {2, 4, 1}},   {{19, 3, 1}, {5, 6, 1}},
    {{3, 2, 1}, {9, 5, 1}},   {{64, 3, 1}, {1, 5, 1}},   {{3, 3, 3}, {3, 3, 3}},
    {{17, 6, 5}, {3, 3, 3}},  {{33, 4, 7}, {5, 1, 3}},   {{21, 5, 4}, {1, 6, 2}},
    {{8, 3, 2}, {10, 2, 2}},  {{25, 4, 3}, {4, 4, 4}},   {{20, 9, 9}, {7, 7, 7}},
    {{5, 5, 5}, {2, 2, 2}},   {{90, 3, 1}, {70, 1, 1}},  {{13, 6, 4}, {3, 3, 1}},
    {{255, 4, 4}, {3, 4, 4}}, {{256, 4, 4}, {3, 4, 4}},  {{257, 4, 4}, {3, 4, 4}},
    {{32, 16, 4}, {2, 4, 4}}, {{64, 3, 9}, {3, 7, 7}},   {{64, 20, 36}, {1, 4, 4}},
};

}  // namespace

TEST(Fold, EveryInstructionSetAndTheDispatchMatchTheLiteralFold) {
  std::mt19937_64 rng(20261222);
  for (const Shape &sh : kShapes) {
    for (int trial = 0; trial < 3; ++trial) {
      const std::vector<double> img = random_values(rng, sh.img.count(), kImagePalette, 0.3);
      std::vector<double> ker = random_values(rng, sh.ker.count(), kWeightPalette, 0.2);
      if (trial == 2)  // flat-looking kernel: ones with a NaN-laden image
        for (double &w : ker) w = 1;
      for (bool dilate : {true, false}) {
        const std::vector<double> want = literal_fold(img, sh.img, ker, sh.ker, dilate);
        const std::string what = std::string(dilate ? "dilate" : "erode") + " image " +
                                 show(sh.img) + " kernel " + show(sh.ker) + " trial " +
                                 std::to_string(trial);
        for (Isa isa : isas())
          for (bool ring : {false, true})
            EXPECT_TRUE(same_bits(run_fold(isa, ring, img, sh.img, ker, sh.ker, dilate), want))
                << name_of(isa) << (ring ? " ring " : " ") << what;
        EXPECT_TRUE(same_bits(run_do_it(img, sh.img, ker, sh.ker, dilate), want))
            << "do_it " << what;
      }
    }
  }
}

TEST(Fold, EmptyImageOrKernel) {
  // A kernel with an extent of 0 copies the image, NaN and -0 included.
  const std::vector<double> img = {kNaN, -0.0, 1, -kInf, 0.0, 2};
  for (Triple kd : {Triple{0, 3, 1}, Triple{3, 0, 1}, Triple{2, 2, 0}})
    for (bool dilate : {true, false})
      EXPECT_TRUE(same_bits(run_do_it(img, {3, 2, 1}, {}, kd, dilate), img)) << show(kd);
  std::vector<double> none;
  EXPECT_TRUE(run_do_it(none, {0, 4, 1}, {1, 1, 1}, {3, 1, 1}, true).empty());
}

TEST(Flat, KernelsAreRecognisedOnlyWhereTheyAreExact) {
  using detail::Box;
  struct Case {
    Triple kd;
    std::vector<double> ker;
    Triple img;
    bool flat, full;
    Box box;
  };
  const std::vector<double> ones9(9, 1.0);
  const Triple big{100, 100, 100};
  const Case cases[] = {
      {{3, 3, 1}, ones9, big, true, true, {-1, 1, -1, 1, 0, 0}},
      {{2, 4, 1}, std::vector<double>(8, 1.0), big, true, true, {-1, 0, -2, 1, 0, 0}},
      // a zero anchor inside ones: the own value counts anyway
      {{3, 1, 1}, {1, 0, 1}, big, true, true, {-1, 1, 0, 0, 0, 0}},
      {{5, 1, 1}, {1, 1, 0, 1, 1}, big, true, true, {-2, 2, 0, 0, 0, 0}},
      // zeros at the rim shrink the box; the anchor is always in it
      {{5, 1, 1}, {0, 1, 1, 0, 0}, big, true, true, {-1, 0, 0, 0, 0, 0}},
      {{5, 1, 1}, {0, 0, 0, 1, 1}, big, true, true, {0, 2, 0, 0, 0, 0}},
      {{3, 3, 1}, std::vector<double>(9, 0.0), big, true, true, {0, 0, 0, 0, 0, 0}},
      {{3, 1, 1}, {1, -0.0, 1}, big, true, true, {-1, 1, 0, 0, 0, 0}},
      // holes off the anchor: flat, not a box
      {{5, 1, 1}, {1, 0, 1, 1, 1}, big, true, false, {-2, 2, 0, 0, 0, 0}},
      {{5, 1, 1}, {0, 0, 0, 0, 1}, big, true, false, {0, 2, 0, 0, 0, 0}},
      {{3, 3, 1}, {0, 1, 0, 1, 1, 1, 0, 1, 0}, big, true, false, {-1, 1, -1, 1, 0, 0}},
      // clipped to what the image reaches: a hole beyond it does not count
      {{7, 1, 1}, std::vector<double>(7, 1.0), {2, 1, 1}, true, true, {-1, 1, 0, 0, 0, 0}},
      {{1, 9, 1}, std::vector<double>(9, 1.0), {4, 1, 1}, true, true, {0, 0, 0, 0, 0, 0}},
      {{7, 1, 1}, {0, 1, 1, 1, 1, 1, 1}, {3, 1, 1}, true, true, {-2, 2, 0, 0, 0, 0}},
      {{7, 1, 1}, {1, 0, 1, 1, 1, 1, 1}, {3, 1, 1}, true, false, {-2, 2, 0, 0, 0, 0}},
      // other weights, NaN: not flat
      {{3, 1, 1}, {1, 2, 1}, big, false, false, {}},
      {{3, 1, 1}, {1, kNaN, 1}, big, false, false, {}},
      {{3, 1, 1}, {1, 1, -1}, big, false, false, {}},
      {{3, 3, 1}, {1, 1, 1, 1, 1, 1, 1, 1, kInf}, big, false, false, {}},
  };
  for (const Case &c : cases) {
    Box b{};
    bool full = false;
    ASSERT_EQ(detail::flat_kernel<double>(c.ker.data(), c.kd, c.img, &b, &full), c.flat)
        << show(c.ker);
    if (!c.flat) continue;
    EXPECT_EQ(full, c.full) << show(c.ker) << "on " << show(c.img);
    EXPECT_EQ(std::vector<index_t>({b.ax, b.bx, b.ay, b.by, b.az, b.bz}),
              std::vector<index_t>({c.box.ax, c.box.bx, c.box.ay, c.box.by, c.box.az, c.box.bz}))
        << show(c.ker) << "on " << show(c.img);
  }
}

namespace {

enum class Taken { declined, box, runs };

// Runs the flat path that the kernel selects, with the instruction set
// forced; out is overwritten with garbage first, as the flat paths never
// read it.
template <class Op>
Taken run_flat_of(const std::vector<double> &img, Triple d, const std::vector<double> &ker,
                  Triple kd, std::vector<double> *out, std::size_t band_budget) {
  using namespace detail;
  out->assign(img.size(), 12345.0);
  Box bx{};
  bool full = false;
  if (!flat_kernel<double>(ker.data(), kd, d, &bx, &full)) return Taken::declined;
  if (full) {
    vxtest::TestAllocator alloc;
    return flat_box<Op>(img.data(), d, bx, out->data(), alloc, 1, kMinWorkPerThread, band_budget)
               ? Taken::box
               : Taken::declined;
  }
  using Runs = FlatRuns<Op>;
  static typename Runs::Plan plan;
  if (!Runs::plan(ker.data(), kd, d, bx, &plan)) return Taken::declined;
  // Both ways of combining the runs, row by row and plane by plane, must
  // give the same bits; a disagreement shows as a mismatch in out.
  std::vector<double> mem(Runs::scratch_items_rows(d, kd, plan));
  if (!Runs::run_rows(img.data(), d, kd, plan, out->data(), mem.data(), detail::whole(d)))
    return Taken::declined;
  std::vector<double> by_planes(img.size(), 12345.0);
  mem.assign(Runs::scratch_items_planes(d, kd, plan, d.ny), 0.0);
  if (!Runs::run_planes(img.data(), d, kd, plan, by_planes.data(), mem.data(), detail::whole(d)))
    return Taken::declined;
  for (std::size_t i = 0; i < out->size(); ++i)
    if (std::memcmp(&(*out)[i], &by_planes[i], sizeof(double)) != 0) (*out)[i] = 23456.0;
  return Taken::runs;
}

constexpr std::size_t kBandBudget = detail::BoxBands<detail::Dilate<double, Isa::scalar>>::kBandBudget;

Taken run_flat(bool dilate, const std::vector<double> &img, Triple d,
               const std::vector<double> &ker, Triple kd, Isa isa, std::vector<double> *out,
               std::size_t band_budget = kBandBudget) {
  return detail::with_step<double>(dilate, isa, [&](auto op) {
    return run_flat_of<decltype(op)>(img, d, ker, kd, out, band_budget);
  });
}

// The box path, under every instruction set, gives want.
void expect_box_matches(const std::vector<double> &img, Triple d, const std::vector<double> &ker,
                        Triple kd, bool dilate, const std::vector<double> &want,
                        std::size_t band_budget = kBandBudget) {
  for (Isa isa : isas()) {
    std::vector<double> out;
    const Taken t = run_flat(dilate, img, d, ker, kd, isa, &out, band_budget);
    ASSERT_EQ(t, Taken::box) << show(kd);
    EXPECT_TRUE(same_bits(out, want))
        << name_of(isa) << (dilate ? " dilate" : " erode") << " kernel " << show(kd);
  }
}

}  // namespace

TEST(Flat, PathsMatchTheLiteralFold) {
  std::mt19937_64 rng(7);
  int taken[3] = {0, 0, 0};
  for (const Shape &sh : kShapes) {
    for (const std::vector<double> &ker : flat_kernels(sh.ker, rng)) {
      const std::vector<double> img = clean_values(rng, sh.img.count());
      for (bool dilate : {true, false}) {
        const std::vector<double> want = literal_fold(img, sh.img, ker, sh.ker, dilate);
        for (Isa isa : isas()) {
          std::vector<double> out;
          const Taken t = run_flat(dilate, img, sh.img, ker, sh.ker, isa, &out);
          ++taken[int(t)];
          if (t == Taken::declined) {  // the whole pass goes the general way
            EXPECT_TRUE(same_bits(run_do_it(img, sh.img, ker, sh.ker, dilate), want));
            continue;
          }
          EXPECT_TRUE(same_bits(out, want))
              << (t == Taken::box ? "box " : "runs ") << (dilate ? "dilate" : "erode")
              << " image " << show(sh.img) << " kernel " << show(ker);
        }
      }
    }
  }
  // Every kernel here is flat; only the 70-wide random mask exceeds the
  // runs path's limits.
  EXPECT_EQ(taken[int(Taken::declined)], 2 * int(isas().size()));
  EXPECT_GT(taken[int(Taken::box)], 0);
  EXPECT_GT(taken[int(Taken::runs)], 0);
}

TEST(Flat, BoxesOfEveryLengthMatchTheLiteralFold) {
  // Boxes of 1 to 40 along each axis (3 on the others) on an image of 23
  // there, so that windows reach past both ends: short sides and sliding
  // ones, on distinct values with a few infinities; the pass also on
  // images with NaN and -0, which make the flat path give way.
  std::mt19937_64 rng(19);
  for (int axis = 0; axis < 3; ++axis) {
    for (index_t len = 1; len <= 40; ++len) {
      index_t ks[3] = {3, 3, 3}, ns[3] = {6, 5, 4};
      ks[axis] = len;
      ns[axis] = 23;
      const Triple kd{ks[0], ks[1], ks[2]}, d{ns[0], ns[1], ns[2]};
      const std::vector<double> ker(static_cast<std::size_t>(kd.count()), 1.0);
      const std::vector<double> img = distinct_values(rng, d.count(), 97);
      std::vector<double> odd = random_values(rng, d.count(), kImagePalette, 0.3);
      for (bool dilate : {true, false}) {
        const std::vector<double> want = literal_fold(img, d, ker, kd, dilate);
        expect_box_matches(img, d, ker, kd, dilate, want);
        EXPECT_TRUE(same_bits(run_do_it(img, d, ker, kd, dilate), want)) << show(kd);
        EXPECT_TRUE(same_bits(run_do_it(odd, d, ker, kd, dilate),
                              literal_fold(odd, d, ker, kd, dilate)))
            << show(kd);
      }
    }
  }
}

// The planes path of a box storing its output past the cache, as it does
// on large images, on one part of the whole image; false if it gave way.
template <class Op>
bool planes_streamed(const std::vector<double> &img, Triple d, const std::vector<double> &ker,
                     Triple kd, std::vector<double> *out) {
  using Path = detail::FlatBox<Op>;
  detail::Box bx{};
  bool full = false;
  if (!detail::flat_kernel<double>(ker.data(), kd, d, &bx, &full) || !full) return false;
  const typename Path::Sides sides = Path::sides(d, bx, 0);
  std::vector<double> mem(Path::scratch_items(d, bx, 0));
  out->assign(img.size(), 12345.0);
  return Path::planes(img.data(), d, bx, sides, out->data(), mem.data(), detail::whole(d),
                      detail::Store::streamed);
}

namespace {

// Boxes long along both in-plane axes on 2-D images and on the planes of
// a 3-D one, distinct values: f(img, d, ker, kd, dilate, want).
template <class F>
void each_long_in_plane_box(F f) {
  std::mt19937_64 rng(43);
  for (const Triple d : {Triple{37, 101, 1}, Triple{40, 61, 1}, Triple{21, 46, 2}})
    for (index_t kx : {9, 31})
      for (index_t ky : {9, 12, 31, 45}) {
        const Triple kd{kx, ky, 1};
        const std::vector<double> ker(static_cast<std::size_t>(kd.count()), 1.0);
        const std::vector<double> img = distinct_values(rng, d.count(), 97);
        for (bool dilate : {true, false})
          f(img, d, ker, kd, dilate, literal_fold(img, d, ker, kd, dilate));
      }
}

}  // namespace

TEST(Flat, LongInPlaneBoxesMatchTheLiteralFold) {
  // Rows four at a time where they can (AVX): heights around the sliding
  // blocks and the groups of four, windows past both ends, whole and cut
  // into parts of rows on three threads.
  each_long_in_plane_box([](const std::vector<double> &img, Triple d, const std::vector<double> &ker,
                            Triple kd, bool dilate, const std::vector<double> &want) {
    expect_box_matches(img, d, ker, kd, dilate, want);
    std::vector<double> out(img.size(), 12345.0);
    vxmex::Options three;
    three.threads = 3;
    ASSERT_EQ(detail::do_it(img.data(), d, ker.data(), kd, dilate, out.data(), three, 1),
              vxmex::Status::ok);
    EXPECT_TRUE(same_bits(out, want)) << "three threads, " << show(d) << " " << show(kd);
  });
}

TEST(Flat, LongInPlaneBoxesStoredPastTheCacheMatchTheLiteralFold) {
  // The planes' pass storing past the cache (AVX), which rows of 40 allow.
  if (!avx_chosen()) GTEST_SKIP() << kNoAvx;
#if VXMEX_HAVE_AVX
  each_long_in_plane_box([](const std::vector<double> &img, Triple d, const std::vector<double> &ker,
                            Triple kd, bool dilate, const std::vector<double> &want) {
    std::vector<double> out;
    const bool done =
        dilate ? planes_streamed<detail::Dilate<double, Isa::avx>>(img, d, ker, kd, &out)
               : planes_streamed<detail::Erode<double, Isa::avx>>(img, d, ker, kd, &out);
    ASSERT_TRUE(done) << show(kd);
    EXPECT_TRUE(same_bits(out, want)) << "streamed, " << show(d) << " " << show(kd);
  });
#endif
}

namespace {

// Rows for the first axis's windows of long boxes: lengths 1 to 512 (every
// number of final terms on none to three levels), on rows shorter and
// longer than the windows: f(n, len, src, want, tmp, dilate), src four
// rows of n + len - 1, want their windows.
template <class F>
void each_window_case(F f) {
  std::mt19937_64 rng(31);
  for (index_t n : {1, 5, 37, 300, 1100}) {
    for (index_t len = 1; len <= 512; ++len) {
      if (n > 300 && len % 37 != 1 && len != 31 && len != 512) continue;
      // One infinity, at the start: more would fill every long window.
      std::vector<std::vector<double>> src(4);
      for (auto &row : src)
        row = distinct_values(rng, n + len - 1, static_cast<std::size_t>(n + len));
      std::vector<double> tmp(
          std::max(detail::box_window_items<double>(n, len), detail::box_window4_items(n, len)));
      for (bool dilate : {true, false}) {
        std::vector<std::vector<double>> want(4, std::vector<double>(static_cast<std::size_t>(n)));
        for (int r = 0; r < 4; ++r)
          for (index_t i = 0; i < n; ++i) {
            double o = src[r][std::size_t(i)];
            for (index_t t = 1; t < len; ++t) o = step(dilate, o, src[r][std::size_t(i + t)]);
            want[r][std::size_t(i)] = o;
          }
        f(n, len, src, want, tmp, dilate);
      }
    }
  }
}

}  // namespace

TEST(Flat, FirstAxisWindowsOfEveryPlanMatchTheDirectExtreme) {
  // The windows alone, for every instruction set.
  each_window_case([](index_t n, index_t len, const std::vector<std::vector<double>> &src,
                      const std::vector<std::vector<double>> &want, std::vector<double> &tmp,
                      bool dilate) {
    for (Isa isa : isas()) {
      std::vector<double> got(static_cast<std::size_t>(n), 12345.0);
      detail::with_step<double>(dilate, isa, [&](auto op) {
        detail::box_window<decltype(op)>(got.data(), src[0].data(), len, n, tmp.data());
      });
      EXPECT_TRUE(same_bits(got, want[0]))
          << name_of(isa) << (dilate ? " dilate" : " erode") << " n " << n << " len " << len;
    }
  });
}

TEST(Flat, FirstAxisWindowsOfFourRowsMatchTheDirectExtreme) {
  // Four rows at once (AVX), also on rows of several stretches, on either
  // side of the half that starts the second prefix, stored through the
  // cache and past it.
  if (!avx_chosen()) GTEST_SKIP() << kNoAvx;
#if VXMEX_HAVE_AVX
  each_window_case([](index_t n, index_t len, const std::vector<std::vector<double>> &src,
                      const std::vector<std::vector<double>> &want, std::vector<double> &tmp,
                      bool dilate) {
    // The four rows in one buffer, a whole number of vectors apart at a
    // lead of 0 to 3 doubles, so that they lie alike to 32-byte
    // boundaries; or not alike: a row and one double apart, or the last
    // row alone one double further.
    const index_t apart = (n + 3) / 4 * 4 + 4;
    const index_t layouts[][3] = {{0, apart, 0}, {1, apart, 0}, {2, apart, 0},
                                  {3, apart, 0}, {0, n + 1, 0},  {0, apart, 1}};
    for (const auto &layout : layouts) {
      for (detail::Store store : {detail::Store::cached, detail::Store::streamed}) {
        std::vector<double> buf(std::size_t(4 * apart + 8), 12345.0);
        double *base = detail::align32(buf.data()) + layout[0];
        double *dst[4];
        const double *from[4];
        for (int r = 0; r < 4; ++r) {
          dst[r] = base + r * layout[1] + (r == 3 ? layout[2] : 0);
          from[r] = src[r].data();
        }
        if (dilate)
          detail::box_window4<detail::Dilate<double, Isa::avx>>(dst, from, len, n, tmp.data(), store);
        else
          detail::box_window4<detail::Erode<double, Isa::avx>>(dst, from, len, n, tmp.data(), store);
        std::vector<double> rest = buf;  // all but the rows, which are checked apart
        for (int r = 0; r < 4; ++r) {
          const std::size_t at = std::size_t(dst[r] - buf.data());
          EXPECT_TRUE(same_bits(std::vector<double>(dst[r], dst[r] + n), want[r]))
              << "four rows, row " << r << (dilate ? " dilate" : " erode") << " n " << n << " len "
              << len << " lead " << layout[0] << " apart " << layout[1] << "+" << layout[2]
              << (store == detail::Store::streamed ? " streamed" : " cached");
          std::fill(rest.begin() + std::ptrdiff_t(at), rest.begin() + std::ptrdiff_t(at + n),
                    12345.0);
        }
        EXPECT_TRUE(same_bits(rest, std::vector<double>(rest.size(), 12345.0)))
            << "written past the rows: n " << n << " len " << len;
      }
    }
  });
#endif
}

TEST(Flat, CheckFindsNaNAndNegativeZeroAtEveryPosition) {
  // Values that compare like their neighbours but are none of the two,
  // around one bad value at each position of rows that end in every
  // vector remainder, for every instruction set.
  const double clean[] = {0.0, -kInf, kInf, -4.9e-324, 1.0, -2.5};
  double quiet_neg_nan, payload_nan;
  const std::uint64_t neg_nan_bits = 0xfff8000000000000u, payload_bits = 0x7ff0000000000001u;
  std::memcpy(&quiet_neg_nan, &neg_nan_bits, sizeof(double));
  std::memcpy(&payload_nan, &payload_bits, sizeof(double));
  for (Isa isa : isas())
    for (index_t n : {1, 2, 7, 8, 9, 15, 16, 17, 33}) {
      std::vector<double> row(static_cast<std::size_t>(n));
      for (index_t i = 0; i < n; ++i) row[std::size_t(i)] = clean[i % 6];
      auto check = [&](const std::vector<double> &r) {
        return detail::with_step<double>(true, isa, [&](auto op) {
          return detail::has_nan_or_negzero<decltype(op)::isa>(r.data(), n);
        });
      };
      EXPECT_FALSE(check(row)) << name_of(isa) << " " << n;
      for (double bad : {kNaN, quiet_neg_nan, payload_nan, -0.0})
        for (index_t at = 0; at < n; ++at) {
          std::vector<double> r = row;
          r[std::size_t(at)] = bad;
          EXPECT_TRUE(check(r))
              << name_of(isa) << " " << n << " at " << at;
        }
    }
}

TEST(Flat, PathsGiveWayToNaNAndNegativeZero) {
  // One bad voxel first, in the middle or last: the flat path declines,
  // and the whole pass still matches the fold.
  std::mt19937_64 rng(11);
  const Triple d{23, 7, 5}, kd{3, 3, 3};
  std::vector<std::vector<double>> kers = flat_kernels(kd, rng);
  for (std::size_t kn : {std::size_t(0), std::size_t(2)}) {  // box, ball
    const std::vector<double> &ker = kers[kn];
    for (double bad : {kNaN, -0.0}) {
      for (index_t at : {index_t(0), d.count() / 2, d.count() - 1}) {
        std::vector<double> img = clean_values(rng, d.count());
        img[static_cast<std::size_t>(at)] = bad;
        std::vector<double> out;
        EXPECT_EQ(run_flat(true, img, d, ker, kd, vxmex::chosen_isa(), &out), Taken::declined)
            << at;
        for (bool dilate : {true, false})
          EXPECT_TRUE(same_bits(run_do_it(img, d, ker, kd, dilate),
                                literal_fold(img, d, ker, kd, dilate)))
              << at;
      }
    }
  }
}

#if defined(__SSE2__)
TEST(Flat, NotTakenWhenSubnormalsAreFlushed) {
  // Under FZ/DAZ a weight of 1 turns a subnormal into a zero, so the flat
  // paths would differ from the fold; the pass must notice the mode.
  std::mt19937_64 rng(5);
  const Triple d{37, 5, 3}, kd{3, 3, 3};
  const std::vector<double> ones(27, 1.0), ball = flat_kernels(kd, rng)[2];
  std::vector<double> img = clean_values(rng, d.count());
  for (std::size_t i = 0; i < img.size(); i += 7) img[i] = (i % 2 ? -1 : 1) * 1e-310;
  const unsigned csr = _mm_getcsr();
  for (unsigned mode : {0x8000u, 0x0040u, 0x8040u}) {  // FZ, DAZ, both
    for (const std::vector<double> *ker : {&ones, &ball}) {
      for (bool dilate : {true, false}) {
        _mm_setcsr(csr | mode);
        const std::vector<double> want = literal_fold(img, d, *ker, kd, dilate);
        const std::vector<double> got = run_do_it(img, d, *ker, kd, dilate);
        _mm_setcsr(csr);
        EXPECT_TRUE(same_bits(got, want)) << std::hex << mode << (dilate ? " dilate" : " erode");
      }
    }
  }
}
#endif

TEST(Scratch, ARefusedRequestGivesTheSameResultAndLeaksNothing) {
  // Each flat path asks once, and so does the general path on rows of 64
  // (random weights); refused, the pass goes the general way, or reads the
  // rows in place.
  std::mt19937_64 rng(13);
  struct Case {
    Triple d, kd;
    bool weights;
  };
  const Case cases[] = {{{29, 7, 6}, {3, 3, 3}, false}, {{29, 7, 6}, {5, 5, 5}, false},
                        {{29, 7, 6}, {7, 3, 1}, false}, {{64, 5, 5}, {5, 5, 5}, true},
                        {{64, 5, 5}, {3, 4, 4}, true}};
  for (const Case &c : cases) {
    std::vector<std::vector<double>> kers = flat_kernels(c.kd, rng);
    if (c.weights) kers = {random_values(rng, c.kd.count(), kWeightPalette, 0.3), kers[0]};
    for (const std::vector<double> &ker : kers) {
      const std::vector<double> img = clean_values(rng, c.d.count());
      for (bool dilate : {true, false}) {
        const std::vector<double> want = literal_fold(img, c.d, ker, c.kd, dilate);
        for (int fail_at : {0, 1}) {
          vxtest::TestAllocator alloc(fail_at);
          EXPECT_TRUE(same_bits(run_do_it(img, c.d, ker, c.kd, dilate, alloc), want))
              << show(c.d) << " " << show(ker) << " refusing call " << fail_at;
          EXPECT_GE(alloc.requests(), 1) << show(ker);
          EXPECT_EQ(alloc.held(), 0);
        }
      }
    }
  }
}

TEST(Scratch, FollowsTheImageNotTheKernel) {
  // A kernel far longer than the image on any axis: the flat path asks
  // for scratch of the image's size only.
  // crop: the same kernel cut to what the image reaches, for the reference.
  struct Case {
    Triple img, ker, crop;
  };
  const Case cases[] = {{{1, 1, 1}, {(1 << 24) + 1, 1, 1}, {1, 1, 1}},
                        {{1000, 1, 1}, {1, (1 << 20) + 1, 1}, {1, 1, 1}},
                        {{3, 4, 2}, {1, 1, (1 << 20) + 1}, {1, 1, 3}},
                        {{5, 3, 1}, {(1 << 20) + 1, 3, 1}, {9, 3, 1}}};
  std::mt19937_64 rng(17);
  for (const Case &c : cases) {
    const std::vector<double> img = clean_values(rng, c.img.count());
    const std::vector<double> ker(static_cast<std::size_t>(c.ker.count()), 1.0);
    for (bool dilate : {true, false}) {
      vxtest::TestAllocator alloc;
      const std::vector<double> got = run_do_it(img, c.img, ker, c.ker, dilate, alloc);
      const std::vector<double> crop(static_cast<std::size_t>(c.crop.count()), 1.0);
      EXPECT_TRUE(same_bits(got, literal_fold(img, c.img, crop, c.crop, dilate))) << show(c.ker);
      EXPECT_GT(alloc.largest_request(), 0u) << show(c.ker);
      EXPECT_LE(alloc.largest_request(), 64 * sizeof(double) * std::size_t(c.img.count())) << show(c.ker);
      EXPECT_EQ(alloc.held(), 0) << show(c.ker);
    }
  }
}

TEST(Flat, LongBoxesOnLargePlanesStayWithinTheScratchLimit) {
  // A long third axis slides along with the planes while their state fits
  // the limit, by bands or else on tiles when it would not (or when the
  // in-plane box is long too), bands where ly rows of each plane fit the
  // band budget, and takes the direct extreme only when the tiles' state alone
  // would fill the limit; the box path is taken throughout.
  using Path = detail::FlatBox<detail::Dilate<double, Isa::scalar>>;
  struct Case {
    Triple d;
    detail::Box bx;
    bool z, tiles, bands;
  };
  const detail::Box b15{-7, 7, -7, 7, -7, 7}, z15{-1, 1, -7, 7, -7, 7},
      huge{-1, 1, -7, 7, -5000000, 5000000};
  const Case cases[] = {{{256, 256, 256}, b15, false, false, true},
                        {{256, 256, 256}, z15, true, false, false},
                        {{2048, 256, 20}, z15, false, false, true},
                        {{100000, 100, 20}, z15, false, true, false},
                        {{8, 8, 8000000}, huge, false, false, false}};
  for (const Case &c : cases) {
    const Path::Sides s = Path::sides(c.d, c.bx);
    EXPECT_EQ(s.z, c.z) << show(c.d);
    EXPECT_EQ(s.tiles, c.tiles) << show(c.d);
    EXPECT_EQ(s.bands, c.bands) << show(c.d);
    EXPECT_TRUE(s.y) << show(c.d);
    EXPECT_LE(Path::scratch_items(c.d, c.bx), detail::kScratchLimit<double>) << show(c.d);
  }
}

TEST(Flat, LongThirdAxisByBandsAndOnTiles) {
  // Boxes long on every axis, up to longer than the image, on planes of
  // 3000 voxels: by bands of whole planes, by bands of 12 rows (the last
  // one of 2), and on tiles of a few hundred to a few thousand voxels, the
  // last one partial.  Distinct values, a few infinite, so that a window
  // missing a voxel shows.  A NaN or a -0 first, in the middle or last
  // makes the bands give way.
  using Path = detail::FlatBox<detail::Dilate<double, Isa::scalar>>;
  std::mt19937_64 rng(23);
  const Triple d{60, 50, 23};
  for (const Triple kd : {Triple{9, 9, 9}, Triple{9, 10, 17}, Triple{10, 9, 40}}) {
    const std::vector<double> ker(static_cast<std::size_t>(kd.count()), 1.0);
    const std::vector<double> img = distinct_values(rng, d.count(), 4999);
    detail::Box bx{};
    bool full = false;
    ASSERT_TRUE(detail::flat_kernel<double>(ker.data(), kd, d, &bx, &full));
    const std::size_t twelve_rows = std::size_t(bx.bz - bx.az + 2) * std::size_t(d.nx) * 12;
    struct Budget {
      std::size_t doubles;
      bool bands;
    };
    EXPECT_EQ(Path::Bands::band_rows(d, bx, twelve_rows), 12);
    for (bool dilate : {true, false}) {
      const std::vector<double> want = literal_fold(img, d, ker, kd, dilate);
      for (const Budget b : {Budget{Path::kBandBudget, true}, Budget{twelve_rows, true},
                             Budget{0, false}}) {
        const Path::Sides s = Path::sides(d, bx, b.doubles);
        EXPECT_EQ(s.bands, b.bands) << show(kd);
        EXPECT_EQ(s.tiles, !b.bands) << show(kd);
        expect_box_matches(img, d, ker, kd, dilate, want, b.doubles);
      }
    }
    for (double bad : {kNaN, -0.0}) {
      for (index_t at : {index_t(0), d.count() / 2, d.count() - 1}) {
        std::vector<double> odd = img;
        odd[static_cast<std::size_t>(at)] = bad;
        std::vector<double> out;
        EXPECT_EQ(run_flat(true, odd, d, ker, kd, vxmex::chosen_isa(), &out, twelve_rows),
                  Taken::declined)
            << at;
        EXPECT_TRUE(same_bits(run_do_it(odd, d, ker, kd, false), literal_fold(odd, d, ker, kd, false)))
            << at;
      }
    }
  }
}

namespace {

// The last row steps of a pass stored past the cache give the bits of the
// same steps through it, and write nothing beyond the row.
template <class Op>
void expect_streamed_steps_match(std::mt19937_64 &rng, index_t off, index_t n) {
  const Isa isa = Op::isa;
  using detail::Store;
  const std::vector<double> a = distinct_values(rng, n + 1, 7), b = distinct_values(rng, n + 1, 5);
  std::vector<double> p = distinct_values(rng, n + 1, 3), mem(std::size_t(n) + 16, 12345.0);
  double *dst = detail::align32(mem.data()) + off;  // off doubles past a 32-byte boundary
  const std::string where = std::string(name_of(isa)) + " offset " + std::to_string(off) + " n " +
                            std::to_string(n);
  for (const double *second : {b.data(), static_cast<const double *>(nullptr)}) {
    std::vector<double> want(std::size_t(n) + 1, 12345.0);
    detail::take<Op>(want.data(), a.data(), second, n, Store::cached);
    detail::take<Op>(dst, a.data(), second, n, Store::streamed);
    EXPECT_TRUE(same_bits(std::vector<double>(dst, dst + n + 1), want))
        << where << (second ? " take" : " copy");
  }
  std::vector<double> want(std::size_t(n) + 1, 12345.0), want_p = p;
  detail::extend_and_take<Op>(want.data(), a.data(), want_p.data(), b.data(), n, Store::cached);
  detail::extend_and_take<Op>(dst, a.data(), p.data(), b.data(), n, Store::streamed);
  EXPECT_TRUE(same_bits(std::vector<double>(dst, dst + n + 1), want)) << where << " extend";
  EXPECT_TRUE(same_bits(p, want_p)) << where << " extend, running extreme";
}

}  // namespace

TEST(Flat, StreamedRowStepsMatchCachedOnes) {
  // Destinations 0 to 3 doubles past a 32-byte boundary (every scalar
  // lead) and rows that end in every vector remainder, for every
  // instruction set; a null second row makes a copy.
  std::mt19937_64 rng(37);
  for (Isa isa : isas())
    for (index_t off = 0; off < 4; ++off)
      for (index_t n : {0, 1, 2, 3, 4, 7, 8, 9, 11, 16, 17, 35})
        for (bool dilate : {true, false})
          detail::with_step<double>(dilate, isa, [&](auto op) {
            expect_streamed_steps_match<decltype(op)>(rng, off, n);
          });
}

TEST(Flat, BandsTakeShortAndSingleInPlaneSides) {
  // The band pass reached for boxes whose planes would not fit: a second
  // axis short enough for the direct extreme, and a first axis of one
  // voxel (the in-plane box straight into the band), on bands of 12 rows
  // and of whole planes, for every instruction set, the output stored
  // through the cache and past it.
  std::mt19937_64 rng(29);
  const Triple d{60, 50, 23};
  for (const Triple kd : {Triple{1, 3, 17}, Triple{3, 5, 17}, Triple{1, 10, 17}}) {
    const std::vector<double> ker(static_cast<std::size_t>(kd.count()), 1.0);
    const std::vector<double> img = distinct_values(rng, d.count(), 4999);
    detail::Box bx{};
    bool full = false;
    ASSERT_TRUE(detail::flat_kernel<double>(ker.data(), kd, d, &bx, &full));
    const bool slide_y = detail::long_side(bx.ay, bx.by);
    const std::size_t twelve_rows = std::size_t(bx.bz - bx.az + 2) * std::size_t(d.nx) * 12;
    for (bool dilate : {true, false}) {
      const std::vector<double> want = literal_fold(img, d, ker, kd, dilate);
      for (Isa isa : isas())
        for (std::size_t budget : {twelve_rows, kBandBudget})
          for (detail::Store store : {detail::Store::cached, detail::Store::streamed}) {
            std::vector<double> out(img.size(), 12345.0);
            vxtest::TestAllocator alloc;
            const bool done = detail::with_step<double>(dilate, isa, [&](auto op) {
              return detail::BoxBands<decltype(op)>::run(img.data(), d, bx, slide_y, out.data(),
                                                          alloc, budget, store, nullptr);
            });
            ASSERT_TRUE(done) << show(kd);
            EXPECT_TRUE(same_bits(out, want))
                << name_of(isa) << " " << show(kd) << " " << budget
                << (store == detail::Store::streamed ? " streamed" : " cached");
          }
    }
  }
}

TEST(Index, LinearIndexIsNotTruncatedAt32Bits) {
#if INTPTR_MAX > INT32_MAX
  // 65536 x 65536 x 3 voxels: the last plane starts at 2^33.
  const Triple big{65536, 65536, 3};
  using vxmex::morph::index_l;
  EXPECT_EQ(index_l(0, 0, 2, big), index_t(1) << 33);
  EXPECT_EQ(index_l(65535, 65535, 2, big), (index_t(3) << 32) - 1);
  EXPECT_EQ(big.count(), index_t(3) << 32);
  EXPECT_EQ(index_l(-1, 0, 0, big), -1);
  EXPECT_EQ(index_l(0, 65536, 0, big), -1);
  EXPECT_EQ(index_l(0, 0, 3, big), -1);
#else
  GTEST_SKIP() << "32-bit host: arrays stay below 2^31 elements";
#endif
}

TEST(Flat, RunsScratchSizesSaturate) {
  // A plane ring beyond the address space must not wrap to a small size
  // (32-bit hosts), or the limit test would pass and the ring overflow.
  using Runs = detail::FlatRuns<detail::Dilate<double, Isa::scalar>>;
  std::mt19937_64 rng(3);
  // 7 planes x 3 shapes x 7 x 29217465 voxels is 2^32 + 59 doubles.
  const Triple kd{7, 7, 7}, huge{7, 29217465, 8};
  const std::vector<double> ball = flat_kernels(kd, rng)[2];
  detail::Box bx{};
  bool full = true;
  ASSERT_TRUE(detail::flat_kernel<double>(ball.data(), kd, huge, &bx, &full));
  ASSERT_FALSE(full);
  static Runs::Plan plan;
  ASSERT_TRUE(Runs::plan(ball.data(), kd, huge, bx, &plan));
  ASSERT_EQ(plan.shapes, 3);
  EXPECT_GT(Runs::scratch_items_planes(huge, kd, plan, huge.ny), detail::kScratchLimit<double>);
}
