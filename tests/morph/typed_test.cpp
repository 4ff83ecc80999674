// The public entries, dilate and erode, for every element type: the
// literal fold of the same type as the reference on every path and
// instruction set, the refusals and what they leave untouched, and the
// cancel seen on every path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "morph/morph.h"
#include "tests/morph/morph_cases.h"
#include "tests/reference/literal_fold.h"
#include "tests/support/env_guard.h"
#include "tests/support/test_allocator.h"

using namespace morph_cases;
using vxmex::Isa;
using vxmex::Options;
using vxmex::Status;
using vxmex::reference::literal_fold;
namespace detail = vxmex::morph::detail;

namespace {

std::vector<Isa> isas() {
  std::vector<Isa> v;
  for (Isa isa : {Isa::scalar, Isa::sse2, Isa::avx})
    if (isa <= vxmex::chosen_isa()) v.push_back(isa);
  return v;
}

template <class T>
bool same_bits_of(const T *a, const T *b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(T)) == 0;
}

// The values of an image of T: for floats the image palette (NaN, -0,
// infinities, a float subnormal) with random values, or values without
// NaN and -0 (ties, and infinities) for the flat paths; for bytes steps of 40 with ties, for
// bool 0 and 1.
// Images of the lowest or the highest value alone (-inf and inf for
// floats) tell a wrong padding of the windows from the right one.
enum class Fill { clean, odd, low, high };

template <class T>
std::vector<T> image_of(std::mt19937_64 &rng, index_t n, Fill fill) {
  using L = std::numeric_limits<T>;
  if (fill == Fill::low || fill == Fill::high) {
    const T lo = L::has_infinity ? -L::infinity() : L::lowest();
    const T hi = L::has_infinity ? L::infinity() : L::max();
    return std::vector<T>(static_cast<std::size_t>(n), fill == Fill::low ? lo : hi);
  }
  const bool clean = fill == Fill::clean;
  std::vector<T> v(static_cast<std::size_t>(n));
  if constexpr (std::is_floating_point<T>::value) {
    const std::vector<double> src = clean ? clean_values(rng, n) : random_values(rng, n, kImagePalette, 0.3);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>(src[i]);
    if (!clean && sizeof(T) == sizeof(float))
      for (std::size_t i = 5; i < v.size(); i += 11) v[i] = T(1e-40);
    // Infinities, which only the right padding of a window leaves alone.
    for (std::size_t i = 3; clean && i < v.size(); i += 13)
      v[i] = (i % 2 ? 1 : -1) * std::numeric_limits<T>::infinity();
  } else {
    const bool is_bool = std::is_same<T, bool>::value;
    std::uniform_int_distribution<int> u(0, is_bool ? 1 : 6);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>(is_bool ? u(rng) : 40 * u(rng) + 15);
  }
  return v;
}

// The reference of T; bool through bytes of 0 and 1 (a vector of bool has
// no element references).
template <class T>
std::vector<T> reference(const std::vector<T> &img, Triple d, const std::vector<double> &ker,
                         Triple kd, bool dilate) {
  if constexpr (std::is_same<T, bool>::value) {
    const std::vector<std::uint8_t> bytes(img.begin(), img.end());
    const std::vector<std::uint8_t> r = literal_fold(bytes, d, ker, kd, dilate);
    return std::vector<T>(r.begin(), r.end());
  } else {
    return literal_fold(img, d, ker, kd, dilate);
  }
}

// A run of T (bool held as a plain array of bool, since a vector of bool
// packs its bits).
template <class T>
struct Buffer {
  std::unique_ptr<T[]> p;
  std::size_t n;
  explicit Buffer(const std::vector<T> &v) : p(new T[v.size() + 1]), n(v.size()) {
    for (std::size_t i = 0; i < n; ++i) p[i] = v[i];
  }
  std::vector<T> values() const { return std::vector<T>(p.get(), p.get() + n); }
};

struct Shape {
  Triple img, ker;
};

// Rows of full vector tiles of every type and their remainders, a kernel
// wider than the image, even sizes, 3-D boxes long on every axis (bands),
// a ball (runs), rows of 64 and 256 (the fold's ring for doubles, floats
// and bytes).
const Shape kShapes[] = {
    {{1, 1, 1}, {1, 1, 1}},    {{70, 9, 1}, {3, 3, 1}},  {{19, 3, 1}, {5, 6, 1}},
    {{3, 2, 1}, {9, 5, 1}},    {{17, 6, 5}, {3, 3, 3}},  {{33, 4, 7}, {5, 1, 3}},
    {{25, 14, 13}, {9, 10, 11}}, {{64, 5, 5}, {4, 4, 4}}, {{256, 3, 5}, {3, 4, 4}},
    {{90, 3, 1}, {70, 1, 1}},
};

// Kernels for T: the flat ones (box, hollow box, ball, random mask), and
// for floats also random weights, and weights that round to 1 in float.
template <class T>
std::vector<std::vector<double>> kernels_of(Triple kd, std::mt19937_64 &rng) {
  std::vector<std::vector<double>> k = flat_kernels(kd, rng);
  if constexpr (std::is_floating_point<T>::value) {
    k.push_back(random_values(rng, kd.count(), kWeightPalette, 0.3));
    std::vector<double> w = random_values(rng, kd.count(), {1e300, -1e300, 3.4e38, 1e-50}, 0.5);
    k.push_back(w);
    k.push_back(std::vector<double>(std::size_t(kd.count()), 1 + 1e-12));
  }
  return k;
}

template <class T>
void expect_every_path_matches(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (const Shape &sh : kShapes) {
    for (const std::vector<double> &ker : kernels_of<T>(sh.ker, rng)) {
      for (Fill fill : {Fill::clean, Fill::odd, Fill::low, Fill::high}) {
        const std::vector<T> img = image_of<T>(rng, sh.img.count(), fill);
        const Buffer<T> in(img);
        for (bool dilate : {true, false}) {
          const Buffer<T> want(reference(img, sh.img, ker, sh.ker, dilate));
          const std::string what = std::string(dilate ? "dilate" : "erode") + " image " +
                                   show(sh.img) + " fill " + std::to_string(int(fill)) + " kernel " +
                                   show(ker);
          // Each instruction set and the flat paths, and with the first
          // request of scratch refused, the fold (flat paths) or the fold
          // reading in place.
          for (Isa isa : isas()) {
            for (int fail_at : {0, 1}) {
              Buffer<T> out(std::vector<T>(img.size(), T(7)));
              vxtest::TestAllocator alloc(fail_at);
              Options opt;
              opt.threads = 1;
              opt.allocator = &alloc;
              Status s;
              if constexpr (std::is_same<T, bool>::value)
                s = detail::do_it(reinterpret_cast<const std::uint8_t *>(in.p.get()), sh.img,
                                  ker.data(), sh.ker, dilate,
                                  reinterpret_cast<std::uint8_t *>(out.p.get()), opt,
                                  detail::kMinWorkPerThread, isa);
              else
                s = detail::do_it(in.p.get(), sh.img, ker.data(), sh.ker, dilate, out.p.get(), opt,
                                  detail::kMinWorkPerThread, isa);
              ASSERT_EQ(s, Status::ok) << what;
              EXPECT_EQ(alloc.held(), 0);
              EXPECT_TRUE(same_bits_of(out.p.get(), want.p.get(), want.n))
                  << vxmex::isa_name(isa) << " refusing " << fail_at << " " << what;
            }
          }
          // The public entry, and the pass on three threads however small
          // the image.
          Buffer<T> out(std::vector<T>(img.size(), T(7)));
          const Status s = dilate ? vxmex::morph::dilate(in.p.get(), sh.img, ker.data(), sh.ker,
                                                         out.p.get())
                                  : vxmex::morph::erode(in.p.get(), sh.img, ker.data(), sh.ker,
                                                        out.p.get());
          ASSERT_EQ(s, Status::ok) << what;
          EXPECT_TRUE(same_bits_of(out.p.get(), want.p.get(), want.n)) << "entry " << what;
          if constexpr (!std::is_same<T, bool>::value) {
            Buffer<T> three_out(std::vector<T>(img.size(), T(7)));
            Options three;
            three.threads = 3;
            ASSERT_EQ(detail::do_it(in.p.get(), sh.img, ker.data(), sh.ker, dilate,
                                    three_out.p.get(), three, 1),
                      Status::ok);
            EXPECT_TRUE(same_bits_of(three_out.p.get(), want.p.get(), want.n))
                << "three threads " << what;
          }
        }
      }
    }
  }
}

}  // namespace

TEST(Types, DoubleOnEveryPathMatchesTheLiteralFold) { expect_every_path_matches<double>(1); }
TEST(Types, FloatOnEveryPathMatchesTheLiteralFold) { expect_every_path_matches<float>(2); }
TEST(Types, BytesOnEveryPathMatchTheLiteralFold) { expect_every_path_matches<std::uint8_t>(3); }
TEST(Types, BoolOnEveryPathMatchesTheLiteralFold) { expect_every_path_matches<bool>(4); }

TEST(Types, FloatRoundsEachWeightOnceAndEachProductOnce) {
  // The fold in float on the kernel rounded to float, written out here,
  // bit for bit, on random weights and values (the product of a double
  // weight and a float value rounded from double would differ in some).
  // And one pair where the two differ, in the last bit.
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(-3, 3);
  const Triple d{41, 7, 3}, kd{3, 3, 3};
  std::vector<double> ker(27);
  for (double &w : ker) w = u(rng);
  std::vector<float> img(std::size_t(d.count()));
  for (float &x : img) x = static_cast<float>(u(rng));
  std::vector<float> out(img.size()), want(img.size());
  ASSERT_EQ(vxmex::morph::dilate(img.data(), d, ker.data(), kd, out.data()), Status::ok);
  // The fold in float on the rounded kernel, written out here.
  for (index_t k = 0; k < d.nz; ++k)
    for (index_t j = 0; j < d.ny; ++j)
      for (index_t i = 0; i < d.nx; ++i) {
        float o = img[std::size_t(i + d.nx * (j + d.ny * k))];
        for (index_t l = 0; l < 3; ++l)
          for (index_t m = 0; m < 3; ++m)
            for (index_t n = 0; n < 3; ++n) {
              const index_t x = i + l - 1, y = j + m - 1, z = k + n - 1;
              if (x < 0 || y < 0 || z < 0 || x >= d.nx || y >= d.ny || z >= d.nz) continue;
              const float p = float(ker[std::size_t(l + 3 * (m + 3 * n))]) *
                              img[std::size_t(x + d.nx * (y + d.ny * z))];
              o = o > p ? o : p;
            }
        want[std::size_t(i + d.nx * (j + d.ny * k))] = o;
      }
  EXPECT_TRUE(same_bits_of(out.data(), want.data(), want.size()));
  const double w = 0x1.448a1ced35b45p+0;
  const float x = 0x1.ecfa62p+0f;
  const float row[2] = {x, 0};
  const double wk[3] = {w, 0, 0};
  float got[2];
  ASSERT_EQ(vxmex::morph::dilate(row, Triple{2, 1, 1}, wk, Triple{3, 1, 1}, got), Status::ok);
  EXPECT_EQ(got[1], 0x1.387b6cp+1f);  // w * x at voxel 1 from voxel 0
  EXPECT_NE(static_cast<float>(w * double(x)), 0x1.387b6cp+1f);
}

namespace {

// One refusal: a call of the entry and the status it must give.
struct Refusal {
  const char *what;
  Status status;
  std::function<Status()> call;
};

}  // namespace

TEST(Entry, RefusesBadInputAndWritesNothing) {
  // Each call's output (or, where out is the image, the image) holds 7s
  // before and after.
  const double ker3[3] = {1, 1, 1}, ker_half[3] = {1, 0.5, 1}, ker_two[3] = {0, 2, 1},
               ker_nan[3] = {1, std::nan(""), 1}, ker_negzero[3] = {-0.0, 1, 0};
  std::vector<double> dimg(8, 7.0), dout(8, 7.0);
  std::vector<float> fimg(8, 7.0f), fout(8, 7.0f);
  std::vector<std::uint8_t> bimg(8, 7), bout(8, 7);
  bool lbool[8] = {true, false, false, false, false, false, true, false}, lout[8];
  std::fill(lout, lout + 8, true);
  std::vector<double> shared(16, 7.0);  // image and kernel in one array
  const Triple d{8, 1, 1}, kd{3, 1, 1};
  const index_t huge = index_t(1) << (sizeof(index_t) * 4);  // its square overflows
  using vxmex::morph::dilate;
  using vxmex::morph::erode;
  const Refusal cases[] = {
      {"negative nx", Status::bad_extents,
       [&] { return dilate(dimg.data(), Triple{-1, 1, 1}, ker3, kd, dout.data()); }},
      {"negative nz", Status::bad_extents,
       [&] { return erode(fimg.data(), Triple{8, 1, -2}, ker3, kd, fout.data()); }},
      {"negative kernel extent", Status::bad_extents,
       [&] { return dilate(dimg.data(), d, ker3, Triple{3, -1, 1}, dout.data()); }},
      {"image count overflows", Status::bad_extents,
       [&] { return dilate(dimg.data(), Triple{huge, huge, 1}, ker3, kd, dout.data()); }},
      {"kernel count overflows", Status::bad_extents,
       [&] { return dilate(bimg.data(), d, ker3, Triple{huge, 1, huge}, bout.data()); }},
      {"null image", Status::null_pointer,
       [&] { return dilate(static_cast<const double *>(nullptr), d, ker3, kd, dout.data()); }},
      {"null out", Status::null_pointer,
       [&] { return erode(fimg.data(), d, ker3, kd, static_cast<float *>(nullptr)); }},
      {"null kernel", Status::null_pointer,
       [&] { return dilate(dimg.data(), d, nullptr, kd, dout.data()); }},
      {"out is the image", Status::overlap,
       [&] { return dilate(dimg.data(), d, ker3, kd, dimg.data()); }},
      {"out one past the image's start", Status::overlap,
       [&] { return erode(bimg.data(), Triple{7, 1, 1}, ker3, kd, bimg.data() + 1); }},
      {"out over the kernel", Status::overlap,
       [&] {
         return dilate(shared.data() + 8, Triple{8, 1, 1}, shared.data(), Triple{3, 1, 1},
                       shared.data());
       }},
      {"bytes with a weight of 0.5", Status::non_flat_kernel,
       [&] { return dilate(bimg.data(), d, ker_half, kd, bout.data()); }},
      {"bytes with a weight of 2", Status::non_flat_kernel,
       [&] { return erode(bimg.data(), d, ker_two, kd, bout.data()); }},
      {"bool with a NaN weight", Status::non_flat_kernel,
       [&] { return dilate(lbool, d, ker_nan, kd, lout); }},
  };
  for (const Refusal &c : cases) {
    EXPECT_EQ(c.call(), c.status) << c.what;
    for (const std::vector<double> *v : {&dimg, &dout})
      EXPECT_EQ(*v, std::vector<double>(8, 7.0)) << c.what;
    EXPECT_EQ(fimg, std::vector<float>(8, 7.0f)) << c.what;
    EXPECT_EQ(fout, std::vector<float>(8, 7.0f)) << c.what;
    EXPECT_EQ(bimg, std::vector<std::uint8_t>(8, 7)) << c.what;
    EXPECT_EQ(bout, std::vector<std::uint8_t>(8, 7)) << c.what;
    EXPECT_EQ(shared, std::vector<double>(16, 7.0)) << c.what;
    EXPECT_TRUE(std::all_of(lout, lout + 8, [](bool b) { return b; })) << c.what;
  }
  // What is taken: nulls with nothing to point at, -0 as a flat weight,
  // outputs that only touch the image.
  EXPECT_EQ(dilate(static_cast<const double *>(nullptr), Triple{0, 5, 1}, ker3, kd,
                   static_cast<double *>(nullptr)),
            Status::ok);
  EXPECT_EQ(dilate(dimg.data(), d, nullptr, Triple{3, 0, 1}, dout.data()), Status::ok);
  EXPECT_EQ(dout, dimg);
  EXPECT_EQ(erode(bimg.data(), d, ker_negzero, kd, bout.data()), Status::ok);
  EXPECT_EQ(dilate(shared.data(), Triple{8, 1, 1}, ker3, kd, shared.data() + 8), Status::ok);
  EXPECT_EQ(dilate(lbool, d, ker3, kd, lout), Status::ok);
  const bool want[8] = {true, true, false, false, false, true, true, true};
  EXPECT_TRUE(std::equal(lout, lout + 8, want));
}

namespace {

// Counts its polls and answers yes from the yes_at-th on (0: never).
struct Polls {
  int count = 0, yes_at = 0;
  static bool poll(void *self) {
    Polls *p = static_cast<Polls *>(self);
    return ++p->count == p->yes_at || (p->yes_at > 0 && p->count > p->yes_at);
  }
};

}  // namespace

TEST(Cancel, EveryPathPollsBetweenChunksAlsoOnOneThread) {
  // One thread; each kernel takes another path: the box by planes, the box
  // by bands (long on every axis), the runs (ball), the fold (weights),
  // and the fold after a flat path gave way to a NaN.  do_it polls once
  // before any work, so a yes at the second poll is the path's own; it
  // stops the call with cancelled, as a yes at the last poll does, and
  // nothing polls after a yes; never a yes, the result is the fold's.
  std::mt19937_64 rng(21);
  const Triple small{40, 36, 30};
  struct Case {
    const char *what;
    Triple d, kd;
    int kind;  // 0 ones, 1 ball, 2 weights
    bool nan;
  };
  // The last: enough work in each part that it polls within itself.
  const Case cases[] = {{"box", small, {3, 3, 3}, 0, false},
                        {"bands", small, {9, 9, 9}, 0, false},
                        {"runs", small, {5, 5, 5}, 1, false},
                        {"fold", small, {3, 3, 3}, 2, false},
                        {"fold after a NaN", small, {3, 3, 3}, 0, true},
                        {"fold, polled within its parts", {64, 64, 48}, {7, 7, 7}, 2, false}};
  for (const Case &c : cases) {
    const Triple d = c.d;
    std::vector<double> ker = c.kind == 2 ? random_values(rng, c.kd.count(), {0.5, 1.5, 2}, 0)
                                          : flat_kernels(c.kd, rng)[c.kind == 1 ? 2 : 0];
    std::vector<double> img = clean_values(rng, d.count());
    if (c.nan) img[img.size() / 2] = kNaN;
    const std::vector<double> want = literal_fold(img, d, ker, c.kd, true);
    // Never a yes first, counting the polls; then a yes at the second and
    // at the last of them (a stop within the last part must not be lost).
    int polled = 0;
    for (int round = 0; round < 3; ++round) {
      Polls polls;
      polls.yes_at = round == 0 ? 0 : round == 1 ? 2 : polled;
      vxmex::Cancel cancel(&Polls::poll, &polls);
      Options opt;
      opt.threads = 1;
      opt.cancel = &cancel;
      std::vector<double> out(img.size());
      const Status s = vxmex::morph::dilate(img.data(), d, ker.data(), c.kd, out.data(), opt);
      if (round == 0) {
        EXPECT_EQ(s, Status::ok) << c.what;
        EXPECT_GE(polls.count, 2) << c.what;
        EXPECT_TRUE(same_bits(out, want)) << c.what;
        polled = polls.count;
      } else {
        EXPECT_EQ(s, Status::cancelled) << c.what << " yes at poll " << polls.yes_at;
        EXPECT_EQ(polls.count, polls.yes_at) << c.what << ": polled after the yes";
      }
    }
  }
}

TEST(Simd, VxmexSimdForcesANarrowerPathAndIsIgnoredOtherwise) {
  // VXMEX_SIMD names scalar, sse2 or avx exactly; a set the processor
  // cannot run, or any other text, leaves the best.  The variable is put
  // back as it was.
  const vxtest::EnvGuard simd("VXMEX_SIMD", nullptr);
  const Isa best = vxmex::chosen_isa();
  EXPECT_EQ(best, vxmex::best_isa());
  struct Case {
    const char *value;
    Isa want;
  };
  const Case cases[] = {{"scalar", Isa::scalar},
                        {"sse2", best >= Isa::sse2 ? Isa::sse2 : best},
                        {"avx", best},
                        {"AVX", best},
                        {"sse2 ", best},
                        {"", best},
                        {"neon", best}};
  for (const Case &c : cases) {
    simd.set(c.value);
    EXPECT_EQ(vxmex::chosen_isa(), c.want) << '"' << c.value << '"';
  }
}

#if VXMEX_BYTE_BOX
namespace {

// The byte box (two output rows a pass) of one instruction set against
// the literal fold: boxes of every side up to 8 in every place around the
// anchor, rows around the vector widths and their fourfold unroll, odd
// and even row counts, parts that start or end on odd rows (a pair cut
// short), outputs on and off cache lines, stored through the cache and
// past it.  A part writes its own rows and nothing else.
template <Isa I>
void expect_byte_box_matches() {
  using Max = detail::ByteBox<detail::Dilate<std::uint8_t, I>>;
  using Min = detail::ByteBox<detail::Erode<std::uint8_t, I>>;
  std::mt19937_64 rng(31);
  const Triple shapes[] = {{1, 1, 1},  {5, 4, 1},  {15, 3, 1}, {16, 2, 1},   {17, 7, 1},
                           {31, 5, 1}, {32, 1, 1}, {33, 6, 1}, {63, 9, 2},   {64, 3, 1},
                           {128, 6, 2}, {129, 8, 1}, {200, 5, 3}};
  constexpr index_t R = 7;  // the kernels are 15 x 15, the anchor at (7, 7)
  const Triple kd{2 * R + 1, 2 * R + 1, 1};
  std::uniform_int_distribution<index_t> side(1, 8);
  std::uniform_int_distribution<int> byte(0, 255);
  auto offsets = [&](index_t *a, index_t *b) {
    const index_t l = side(rng);
    *a = -std::uniform_int_distribution<index_t>(0, l - 1)(rng);
    *b = *a + l - 1;
  };
  for (const Triple &d : shapes) {
    for (int round = 0; round < 6; ++round) {
      detail::Box bx{0, 0, 0, 0, 0, 0};
      offsets(&bx.ax, &bx.bx);
      offsets(&bx.ay, &bx.by);
      std::vector<double> ker(std::size_t(kd.count()), 0.0);
      for (index_t m = bx.ay; m <= bx.by; ++m)
        for (index_t l = bx.ax; l <= bx.bx; ++l) ker[std::size_t(l + R + kd.nx * (m + R))] = 1;
      // Random bytes, or 0 and 255 only: a pad of the wrong identity
      // shows at the borders.
      std::vector<std::uint8_t> img(std::size_t(d.count()));
      for (std::uint8_t &v : img)
        v = static_cast<std::uint8_t>(round % 3 == 2 ? 255 * (byte(rng) & 1) : byte(rng));
      for (bool dilate : {true, false}) {
        const std::vector<std::uint8_t> want = literal_fold(img, d, ker, kd, dilate);
        for (detail::Store store : {detail::Store::cached, detail::Store::streamed}) {
          const index_t cut = std::min<index_t>(d.ny, 1 + round % 3);
          const detail::Part parts[] = {{0, d.ny, 0, d.nz}, {0, cut, 0, d.nz}, {cut, d.ny, 0, d.nz}};
          for (const detail::Part &part : parts) {
            // On a cache line (streamed where the rows are whole lines)
            // or off it.
            const std::size_t shift = round % 2 ? std::size_t(round * 3 + int(store)) % 16 : 0;
            std::vector<std::uint8_t> buf(img.size() + 80, 7), mem(Max::scratch_items(d));
            const std::size_t base = (64 - reinterpret_cast<std::uintptr_t>(buf.data()) % 64) % 64;
            std::uint8_t *out = buf.data() + base + shift;
            const std::string what =
                std::string(dilate ? "dilate" : "erode") + " image " + show(d) + " box x [" +
                std::to_string(bx.ax) + ", " + std::to_string(bx.bx) + "] y [" +
                std::to_string(bx.ay) + ", " + std::to_string(bx.by) + "] rows [" +
                std::to_string(part.j0) + ", " + std::to_string(part.j1) + ") " +
                (store == detail::Store::streamed ? "streamed" : "cached");
            const bool done = dilate ? Max::rows(img.data(), d, bx, out, mem.data(), part, store)
                                     : Min::rows(img.data(), d, bx, out, mem.data(), part, store);
            ASSERT_TRUE(done) << what;
            for (index_t k = 0; k < d.nz; ++k)
              for (index_t j = 0; j < d.ny; ++j)
                for (index_t i = 0; i < d.nx; ++i) {
                  const std::size_t at = std::size_t(i + d.nx * (j + d.ny * k));
                  const bool mine = j >= part.j0 && j < part.j1;
                  ASSERT_EQ(int(out[at]), mine ? int(want[at]) : 7)
                      << what << " at (" << i << ", " << j << ", " << k << ")";
                }
            for (std::size_t e = 0; e < buf.size(); ++e) {
              if (e >= base + shift && e < base + shift + img.size()) continue;
              ASSERT_EQ(buf[e], 7) << what << ": written outside the output, at " << e;
            }
          }
        }
      }
    }
  }
}

}  // namespace

TEST(ByteBox, Sse2MatchesTheLiteralFold) { expect_byte_box_matches<Isa::sse2>(); }

TEST(ByteBox, Avx2MatchesTheLiteralFold) {
  if (!detail::has_avx2()) GTEST_SKIP() << "the processor has no AVX2, which the byte box on avx needs";
  expect_byte_box_matches<Isa::avx>();
}
#endif
