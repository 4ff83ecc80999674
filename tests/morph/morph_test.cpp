// vx_morph through the stand-in host, and every path of the kernel pass
// against a literal fold, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "morph/do_it.h"
#include "tests/reference/literal_fold.h"
#include "vxhost.h"

using namespace vxhost;
using vxmorph::index_t;
using vxmorph::Triple;
using vxmex::reference::literal_fold;
using vxmex::reference::plain_index;

namespace {

// Checks grey-scale dilation and erosion at three levels: calls into the loaded module, the pass
// with a chosen path forced, and the flat-kernel paths called directly. Inputs come from
// hand-worked tables or from fixed-seed engines, and the random ones go both to the code under
// test and to the literal fold, whose output must match bit for bit. The flat paths may decline an
// input, and then the general route has to give the same answer. Engines are handed on by
// reference, so adding or reordering a draw changes the later inputs of that test.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Compares representations, not values: == would call +0 and -0 equal and a NaN unequal to itself,
// while the signed zeros and NaN placement are part of what the tests pin. The empty case is
// settled first because data() of an empty vector may be null, which memcmp must not be given.
bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0);
}

std::string show(const std::vector<double> &v) {
  std::string s;
  char buf[64];
  for (double x : v) {
    // The prefix marks the sign bit itself, so it also shows on a NaN, where the printed text may
    // not tell; -2 comes out as "(-)-2". %g keeps six significant digits, so two rows that differ
    // in their last bits can print alike.
    std::snprintf(buf, sizeof buf, "%s%g", std::signbit(x) ? "(-)" : "", x);
    s += buf;
    s += ' ';
  }
  return s;
}

// ---- random inputs ---------------------------------------------------------

// Values that make ties, signed zeros, NaN, infinities and underflow likely.
double pick(std::mt19937_64 &rng, const std::vector<double> &palette, double p_random) {
  std::uniform_real_distribution<double> u(0, 1);
  // The first draw lies in [0, 1), so a p_random of 0 leaves just the palette. The palette must
  // not be empty, since size() - 1 would wrap to a huge upper bound.
  if (u(rng) < p_random) return std::uniform_real_distribution<double>(-4, 4)(rng);
  return palette[std::uniform_int_distribution<std::size_t>(0, palette.size() - 1)(rng)];
}

// The tiny entries meet the tiny weights below: 1e-300 * 1e-300 underflows to +0, -1e-300 * 1e-300
// to -0, and 1e-300 * -1e-10 becomes the subnormal -1e-310.
const std::vector<double> kImagePalette = {0.0, -0.0, 1, -1, 2, 3, -3, kNaN, kInf, -kInf,
                                           1e-300, -1e-300, 0.5};
// Both zeros are here because the fold skips any weight that equals 0, whatever its sign, so an
// infinite voxel under one never turns into a NaN product. A NaN weight does not equal 0 and
// therefore takes part.
const std::vector<double> kWeightPalette = {0.0, -0.0, 1, -1, 2, 0.5, kNaN, kInf, -kInf,
                                            1e-300, -1e-10};

std::vector<double> random_values(std::mt19937_64 &rng, index_t n,
                                  const std::vector<double> &palette, double p_random) {
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double &x : v) x = pick(rng, palette, p_random);
  return v;
}

// Uniform grey values without NaN or -0, for the flat path.
std::vector<double> clean_values(std::mt19937_64 &rng, index_t n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  std::uniform_int_distribution<int> u(-5, 5);
  // The draw is an integer, which has no negative zero, so the product cannot be -0 either. Just
  // eleven values are possible, -1.25 to 1.25 in steps of a quarter, and each is exact in binary.
  for (double &x : v) x = u(rng) * 0.25;  // ties on purpose; 0 is +0
  return v;
}

// Scratch memory for direct calls of the pass, which have no host to supply it; the second
// function must release what the first one returned.
const vxmorph::Scratch kMalloc{[](std::size_t b) { return std::malloc(b); },
                               [](void *p) { std::free(p); }};

// Runs the pass with one path forced.
enum class Path { scalar, sse2, avx, dispatch, fresh };

// Each path returns a new vector, so results can be compared with one expected fold. The copy of
// the image matters to the general routines: the fold starts from the voxel's own value and then
// takes in one product after another.
std::vector<double> run_path(Path path, const std::vector<double> &img, Triple d,
                             const std::vector<double> &ker, Triple kd, bool dilate) {
  std::vector<double> out = img;
  using namespace vxmorph::detail;
  if (path == Path::dispatch) {
    vxmorph::do_it(img.data(), d, ker.data(), kd, dilate, out.data(), &kMalloc);
    return out;
  }
  if (path == Path::fresh) {  // out need not hold the copy
    // The filler cannot arise from the palettes or the random range used here, so a voxel that the
    // pass forgets to write, or reads before writing, shows up as a mismatch.
    out.assign(img.size(), 12345.0);
    vxmorph::do_it(img.data(), d, ker.data(), kd, dilate, out.data(), &kMalloc, false);
    return out;
  }
  // The forced paths below call the general routine directly and not through do_it, so empty sizes
  // are settled here. Without voxels or kernel elements there is no fold step, and the answer is
  // the plain copy, just as literal_fold returns it.
  if (d.count() == 0 || kd.count() == 0) return out;
  // Path::dispatch and Path::fresh have returned by now, so the last branch can only mean avx. A
  // new enumerator would fall into it silently unless it is handled above.
  const Isa isa = path == Path::scalar ? Isa::scalar : path == Path::sse2 ? Isa::sse2 : Isa::avx;
  if (dilate)
    general<Dilate>(img.data(), d, ker.data(), kd, out.data(), isa);
  else
    general<Erode>(img.data(), d, ker.data(), kd, out.data(), isa);
  return out;
}

// SSE2 is decided when compiling, but AVX also needs the check at run time: a binary that contains
// the AVX code may be started on a processor without it, where the first such instruction would
// end the test run.
std::vector<Path> paths() {
  std::vector<Path> p = {Path::scalar, Path::dispatch, Path::fresh};
#if defined(__SSE2__)
  p.push_back(Path::sse2);
#endif
#if VX_MORPH_HAVE_AVX
  if (__builtin_cpu_supports("avx")) p.push_back(Path::avx);
#endif
  return p;
}

const char *name_of(Path p) {
  switch (p) {
    case Path::scalar: return "scalar";
    case Path::sse2: return "sse2";
    case Path::avx: return "avx";
    case Path::fresh: return "dispatch into a fresh output";
    default: return "dispatch";
  }
}

// Sizes of an image and of the kernel laid over it. The kernel may be larger than the image in a
// direction, as with a 9x5 kernel on a 3x2 image; positions outside the image are skipped.
struct Shape {
  Triple img, ker;
};

// Rows long enough for full vector tiles and their remainders, rows
// shorter than the kernel, even and odd sizes, more than one element chunk
// (7x7x7), a kernel too wide for the runs path (70x1).
const std::vector<Shape> kShapes = {
    {{1, 1, 1}, {1, 1, 1}},   {{1, 7, 1}, {1, 3, 1}},    {{7, 1, 1}, {4, 1, 1}},
    {{37, 9, 1}, {3, 3, 1}},  {{40, 5, 1}, {2, 4, 1}},   {{19, 3, 1}, {5, 6, 1}},
    {{3, 2, 1}, {9, 5, 1}},   {{64, 3, 1}, {1, 5, 1}},   {{3, 3, 3}, {3, 3, 3}},
    {{17, 6, 5}, {3, 3, 3}},  {{33, 4, 7}, {5, 1, 3}},   {{21, 5, 4}, {1, 6, 2}},
    {{8, 3, 2}, {10, 2, 2}},  {{25, 4, 3}, {4, 4, 4}},   {{20, 9, 9}, {7, 7, 7}},
    {{5, 5, 5}, {2, 2, 2}},   {{90, 3, 1}, {70, 1, 1}},
};

// ---- the module ------------------------------------------------------------

const Module &morph() {
  // A function-local static, so the module is loaded at the first call and shared by the tests
  // that follow, not reloaded for each of them.
  static Module m(module_path("vx_morph"));
  return m;
}

// Hands over borrowed pointers. The arrays stay with the caller, and temporaries built in the
// argument list live until the full call expression ends, which is long enough.
Result call3(const Array &ima, const Array &ker, const Array &fn, int nlhs = 1) {
  return morph().call(nlhs, {ima.get(), ker.get(), fn.get()});
}

std::vector<double> morph_row(const std::vector<double> &row_values, const std::vector<double> &ker,
                              const char *fn) {
  Result r = call3(row(row_values), row(ker), text(fn));
  // The fatal ASSERT macros need a function that returns void, so a failure is recorded here and
  // an empty row returned. The expected rows are not empty, so the caller's comparison then fails
  // as well.
  EXPECT_FALSE(r.failed()) << r.error;
  if (r.failed()) return {};
  EXPECT_EQ(r.leaked, 0u);
  return values(r.out[0].get());
}

}  // namespace

// Pins the messages and also which one wins when a call has several faults. Rows named "... before
// ..." carry two faults at once: a single-class image with two outputs must report the output
// count, and a 4-D image with a single-class kernel must report the image's dimensions. Moving a
// check in the entry code breaks such rows even though each message still exists.
TEST(Entry, ChecksInOrderWithTheirMessages) {
  const Array img = doubles({2, 2}, {1, 2, 3, 4});
  const Array img3 = doubles({2, 2, 2});
  const Array k2 = doubles({3, 3});
  const Array fn = text("dilate");
  const std::string usage = "usage: ima = vx_morph(ima,kernel,function)";
  const std::string nargs = "vx_morph: 3 input arguments required";
  const std::string nout = "vx_morph: 1 output argument required";
  const std::string ima_cls = "vx_morph: ima must be numeric, real, full and double";
  const std::string ker_cls = "vx_morph: kernel must be numeric, real, full and double";
  const std::string ndims = "vx_morph: ima must be 2 or 3-dimensional";
  const std::string same = "vx_morph: ima and kernel must have same dimensionality";
  const std::string str = "vx_morph: function should be a string";
  const std::string value = "vx_morph: function must have value 'dilate' or 'erode'";

  struct Case {
    const char *what;
    int nlhs;
    // Raw pointers into the arrays declared around this type, which must outlive the loop over the
    // cases.
    std::vector<const mxArray *> args;
    std::string message;
  };
  const Array single = of_class(mxSINGLE_CLASS, {2, 2}), i8 = of_class(mxINT8_CLASS, {2, 2});
  const Array logical = of_class(mxLOGICAL_CLASS, {2, 2}), chr = text("ab");
  const Array cplx = complex_doubles({2, 2}), sparse = sparse_doubles(2, 2);
  const Array four = doubles({2, 2, 2, 2}), k3 = doubles({3, 3, 3});
  // Rows of a char matrix have equal length, hence the blank after "erode". Both rows start with a
  // plausible name, yet a matrix of two rows is not accepted as a string.
  const Array number = scalar(1), two_rows = chars({"dilate", "erode "});
  // Two kinds of empty text that must fail differently: 0x0 is not a string at all, while 1x0
  // passes as a string and is then refused for its value.
  const Array empty00 = chars({}), empty10 = text("");
  // Near misses that show the name is matched whole: another case, a trailing blank and a mere
  // prefix are all refused.
  const Array up = text("Dilate"), upper = text("ERODE"), blank = text("erode "),
              cut = text("dil");
  const Case cases[] = {
      {"no arguments", 1, {}, usage},
      {"no arguments, no output", 0, {}, usage},
      {"one argument", 1, {img.get()}, nargs},
      {"two arguments", 1, {img.get(), k2.get()}, nargs},
      {"four arguments", 1, {img.get(), k2.get(), fn.get(), fn.get()}, nargs},
      {"wrong count before bad class", 1, {single.get()}, nargs},
      {"no output", 0, {img.get(), k2.get(), fn.get()}, nout},
      {"two outputs", 2, {img.get(), k2.get(), fn.get()}, nout},
      {"output count before bad ima", 2, {single.get(), k2.get(), fn.get()}, nout},
      {"single ima", 1, {single.get(), k2.get(), fn.get()}, ima_cls},
      {"int8 ima", 1, {i8.get(), k2.get(), fn.get()}, ima_cls},
      {"logical ima", 1, {logical.get(), k2.get(), fn.get()}, ima_cls},
      {"char ima", 1, {chr.get(), k2.get(), fn.get()}, ima_cls},
      {"complex ima", 1, {cplx.get(), k2.get(), fn.get()}, ima_cls},
      {"sparse ima", 1, {sparse.get(), k2.get(), fn.get()}, ima_cls},
      {"ima class before kernel class", 1, {single.get(), single.get(), fn.get()}, ima_cls},
      {"4-D ima", 1, {four.get(), k2.get(), fn.get()}, ndims},
      {"4-D ima before bad kernel", 1, {four.get(), single.get(), fn.get()}, ndims},
      {"single kernel", 1, {img.get(), single.get(), fn.get()}, ker_cls},
      {"int8 kernel", 1, {img.get(), i8.get(), fn.get()}, ker_cls},
      {"logical kernel", 1, {img.get(), logical.get(), fn.get()}, ker_cls},
      {"char kernel", 1, {img.get(), chr.get(), fn.get()}, ker_cls},
      {"complex kernel", 1, {img.get(), cplx.get(), fn.get()}, ker_cls},
      {"sparse kernel", 1, {img.get(), sparse.get(), fn.get()}, ker_cls},
      {"kernel class before function", 1, {img.get(), single.get(), number.get()}, ker_cls},
      {"2-D ima, 3-D kernel", 1, {img.get(), k3.get(), fn.get()}, same},
      {"3-D ima, 2-D kernel", 1, {img3.get(), k2.get(), fn.get()}, same},
      {"3-D ima, 4-D kernel", 1, {img3.get(), four.get(), fn.get()}, same},
      {"dimensionality before function", 1, {img.get(), k3.get(), number.get()}, same},
      {"function a number", 1, {img.get(), k2.get(), number.get()}, str},
      {"function two rows", 1, {img.get(), k2.get(), two_rows.get()}, str},
      {"function 0x0", 1, {img.get(), k2.get(), empty00.get()}, str},
      {"function 1x0", 1, {img.get(), k2.get(), empty10.get()}, value},
      {"Dilate", 1, {img.get(), k2.get(), up.get()}, value},
      {"ERODE", 1, {img.get(), k2.get(), upper.get()}, value},
      {"erode with a blank", 1, {img.get(), k2.get(), blank.get()}, value},
      {"dil", 1, {img.get(), k2.get(), cut.get()}, value},
  };
  for (const Case &c : cases) {
    Result r = morph().call(c.nlhs, c.args);
    EXPECT_EQ(r.error, c.message) << c.what;
    // A refused call must hand back no array, not even a partly filled one.
    EXPECT_TRUE(r.out.empty()) << c.what;
  }
}

// Sizes of zero on either side are valid input, not errors. With an empty kernel nothing is
// folded, so NaN, -0 and -Inf must come through with their bits unchanged.
TEST(Entry, ResultIsAFreshArrayOfTheImageShape) {
  // 0x0 image: an empty 0x0 result; a 0-size kernel: an exact copy.
  const std::vector<double> v = {kNaN, -0.0, 1, -kInf, 0.0, 2};
  struct Case {
    std::vector<std::size_t> img, ker;
  };
  const Case cases[] = {{{0, 0}, {3, 3}}, {{0, 5}, {1, 1}}, {{2, 3}, {0, 3}},
                        {{2, 3}, {3, 0}}, {{1, 2, 3}, {2, 2, 0}}, {{3, 2, 0}, {1, 1, 1}}};
  for (const Case &c : cases) {
    std::size_t n = 1;
    for (std::size_t s : c.img) n *= s;
    // Takes the first n of the six values above, so a case added to the table may have at most six
    // voxels.
    const std::vector<double> in(v.begin(), v.begin() + n);
    for (const char *fn : {"dilate", "erode"}) {
      Result r = call3(doubles(c.img, in), doubles(c.ker, {}), text(fn));
      ASSERT_FALSE(r.failed()) << r.error;
      ASSERT_EQ(r.out.size(), 1u);
      EXPECT_EQ(class_of(r.out[0].get()), mxDOUBLE_CLASS);
      // The expected size loses trailing ones beyond the second dimension, so {4, 5, 1} would be
      // expected as {4, 5}. A trailing zero stays: {3, 2, 0} is still three-dimensional.
      std::vector<std::size_t> want = c.img;
      while (want.size() > 2 && want.back() == 1) want.pop_back();
      EXPECT_EQ(dims(r.out[0].get()), want);
      EXPECT_TRUE(same_bits(values(r.out[0].get()), in)) << show(values(r.out[0].get()));
      EXPECT_EQ(r.leaked, 0u);
    }
  }
}

// The input is chosen so that working in place would show. The anchor of a 2x2 kernel is its last
// element, weight 2, so the first voxel becomes max(5, 2 * 5) = 10, while the argument must still
// hold 5.
TEST(Entry, LeavesTheArgumentsAlone) {
  const std::vector<double> in = {5, kNaN, 1, -0.0};
  const Array img = doubles({2, 2}, in);
  const Array ker = doubles({2, 2}, {1, -1, kNaN, 2});
  Result r = call3(img, ker, text("dilate"));
  ASSERT_FALSE(r.failed()) << r.error;
  EXPECT_TRUE(same_bits(values(img.get()), in));
  EXPECT_TRUE(same_bits(values(ker.get()), {1, -1, kNaN, 2}));
}

// The anchor is the element at size / 2, so an even kernel reaches one further back than forward.
// For {1, 2, 3, 4} under four ones the window runs from -2 to +1, and dilation gives {2, 3, 4, 4}.
// The voxel's own value takes part unweighted: dilating -2 by the single weight 2 compares -2 with
// -4 and keeps -2.
TEST(Fold, WorkedRows) {
  struct Case {
    std::vector<double> row, ker;
    const char *fn;
    std::vector<double> want;
  };
  // The NaN rows depend on the order of the steps. Dilating {5, NaN, 1} by ones, a comparison with
  // NaN is false and takes the newer product: the first voxel goes 5, 5, NaN, and the middle one
  // goes NaN, 5, NaN, 1. Erosion keeps the running value when the comparison is false, so there 5
  // stays 5 and a NaN voxel stays NaN.
  const Case cases[] = {
      {{1, -2, 3}, {2}, "dilate", {2, -2, 6}},
      {{1, -2, 3}, {2}, "erode", {1, -4, 3}},
      {{1, 2, 3, 4}, {1, 1}, "dilate", {1, 2, 3, 4}},
      {{1, 2, 3, 4}, {1, 1}, "erode", {1, 1, 2, 3}},
      {{1, 2, 3, 4}, {1, 1, 1, 1}, "dilate", {2, 3, 4, 4}},
      {{5, 1, 7}, {1, 0, 1}, "erode", {1, 1, 1}},
      {{5, 1, 7}, {1, 0, 1}, "dilate", {5, 7, 7}},
      {{1, 2, 3}, {1, 1, 1, 1, 1}, "dilate", {3, 3, 3}},
      {{2, 3, kInf}, {1, 1, 0}, "dilate", {2, 3, kInf}},
      {{2, 3, kInf}, {1, 1, 0}, "erode", {2, 2, 3}},
      {{5, kNaN, 1}, {1, 1, 1}, "dilate", {kNaN, 1, 1}},
      {{5, kNaN, 1}, {1, 1, 1}, "erode", {5, kNaN, 1}},
      {{5, kNaN, 1}, {1, 0, 1}, "dilate", {kNaN, 5, kNaN}},
      {{3}, {kNaN}, "dilate", {kNaN}},
      {{3}, {kNaN}, "erode", {3}},
      {{0.0}, {-1}, "dilate", {-0.0}},
      {{0.0}, {-1}, "erode", {0.0}},
      // A -0 weight is a zero weight: the infinite neighbour stays out.
      {{1, -kInf}, {-0.0, 1, 1}, "erode", {-kInf, -kInf}},
      {{1, -kInf}, {1, 1, -0.0}, "erode", {1, -kInf}},
      // Ties: dilation takes the later product, erosion keeps the running value.
      {{0.0, -0.0}, {1, 1, 1}, "dilate", {-0.0, -0.0}},
      {{-0.0, 0.0}, {1, 1, 1}, "dilate", {0.0, 0.0}},
      {{0.0, -0.0}, {1, 1, 1}, "erode", {0.0, -0.0}},
      // An underflowing product is a -0 that wins the tie.
      {{0.0, -1e-300}, {1, 1e-300, 0}, "dilate", {0.0, -0.0}},
  };
  for (const Case &c : cases) {
    const std::vector<double> got = morph_row(c.row, c.ker, c.fn);
    EXPECT_TRUE(same_bits(got, c.want))
        << c.fn << " of " << show(c.row) << "by " << show(c.ker) << "gave " << show(got);
  }
}

TEST(Fold, MagicSquareBorders) {
  // Rows [8 1 6], [3 5 7], [4 9 2], stored by columns.
  const std::vector<double> magic = {8, 3, 4, 1, 5, 9, 6, 7, 2};
  const std::vector<double> ones(9, 1.0);
  Result d = call3(doubles({3, 3}, magic), doubles({3, 3}, ones), text("dilate"));
  Result e = call3(doubles({3, 3}, magic), doubles({3, 3}, ones), text("erode"));
  ASSERT_FALSE(d.failed() || e.failed()) << d.error << e.error;
  // Plain equality is enough, as the values hold neither zeros nor NaN. At the top left corner the
  // window keeps 8, 3, 1 and 5, which gives 8 for dilation and 1 for erosion; at the bottom left
  // it keeps 3, 4, 5 and 9, which gives 9 and 3.
  EXPECT_EQ(values(d.out[0].get()), (std::vector<double>{8, 9, 9, 8, 9, 9, 7, 9, 9}));
  EXPECT_EQ(values(e.out[0].get()), (std::vector<double>{1, 1, 3, 1, 1, 2, 1, 1, 2}));
}

TEST(Fold, EveryPathMatchesTheLiteralFold) {
  // The engine's sequence is fixed by the C++ standard, but the distributions are not, so a
  // failing case repeats with the same standard library and may look different with another.
  std::mt19937_64 rng(20261222);
  for (const Shape &sh : kShapes) {
    for (int trial = 0; trial < 3; ++trial) {
      const std::vector<double> img = random_values(rng, sh.img.count(), kImagePalette, 0.3);
      std::vector<double> ker = random_values(rng, sh.ker.count(), kWeightPalette, 0.2);
      // The kernel is drawn first and then overwritten, so the engine advances as in the other
      // trials. Such a kernel invites the flat paths in do_it, while the image's NaN and -0 can
      // make them unfit; the result must be the fold's either way.
      if (trial == 2)  // flat-looking kernel: ones with a NaN-laden image
        for (double &w : ker) w = 1;
      for (bool dilate : {true, false}) {
        const std::vector<double> want = literal_fold(img, sh.img, ker, sh.ker, dilate);
        for (Path p : paths()) {
          const std::vector<double> got = run_path(p, img, sh.img, ker, sh.ker, dilate);
          EXPECT_TRUE(same_bits(got, want))
              << name_of(p) << (dilate ? " dilate" : " erode") << " image " << sh.img.nx << "x"
              << sh.img.ny << "x" << sh.img.nz << " kernel " << sh.ker.nx << "x" << sh.ker.ny
              << "x" << sh.ker.nz << " trial " << trial;
        }
      }
    }
  }
}

// The box gives inclusive offsets from the anchor, which sits at size / 2: a 2x4 kernel of ones
// spans -1..0 and -2..1. A zero at the anchor does no harm because the fold starts from the
// voxel's own value. That also separates {0, 0, 0, 1, 1}, which fills offsets 0 to 2, from {0, 0,
// 0, 0, 1}, which has the same box but a hole at offset 1.
TEST(Flat, KernelsAreRecognisedOnlyWhereTheyAreExact) {
  using vxmorph::detail::Box;
  using vxmorph::detail::flat_kernel;
  struct Case {
    Triple kd;
    std::vector<double> ker;
    bool flat, full;
    Box box;
  };
  const std::vector<double> ones9(9, 1.0);
  const Case cases[] = {
      {{3, 3, 1}, ones9, true, true, {-1, 1, -1, 1, 0, 0}},
      {{2, 4, 1}, std::vector<double>(8, 1.0), true, true, {-1, 0, -2, 1, 0, 0}},
      // a zero anchor inside ones: the own value counts anyway
      {{3, 1, 1}, {1, 0, 1}, true, true, {-1, 1, 0, 0, 0, 0}},
      {{5, 1, 1}, {1, 1, 0, 1, 1}, true, true, {-2, 2, 0, 0, 0, 0}},
      // zeros at the rim shrink the box; the anchor is always in it
      {{5, 1, 1}, {0, 1, 1, 0, 0}, true, true, {-1, 0, 0, 0, 0, 0}},
      {{5, 1, 1}, {0, 0, 0, 1, 1}, true, true, {0, 2, 0, 0, 0, 0}},
      {{3, 3, 1}, std::vector<double>(9, 0.0), true, true, {0, 0, 0, 0, 0, 0}},
      {{3, 1, 1}, {1, -0.0, 1}, true, true, {-1, 1, 0, 0, 0, 0}},
      // holes off the anchor: flat, not a box
      {{5, 1, 1}, {1, 0, 1, 1, 1}, true, false, {-2, 2, 0, 0, 0, 0}},
      {{5, 1, 1}, {0, 0, 0, 0, 1}, true, false, {0, 2, 0, 0, 0, 0}},
      {{3, 3, 1}, {0, 1, 0, 1, 1, 1, 0, 1, 0}, true, false, {-1, 1, -1, 1, 0, 0}},
      // other weights, NaN: not flat
      {{3, 1, 1}, {1, 2, 1}, false, false, {}},
      {{3, 1, 1}, {1, kNaN, 1}, false, false, {}},
      {{3, 1, 1}, {1, 1, -1}, false, false, {}},
      {{3, 3, 1}, {1, 1, 1, 1, 1, 1, 1, 1, kInf}, false, false, {}},
  };
  for (const Case &c : cases) {
    Box b{};
    bool full = false;
    ASSERT_EQ(flat_kernel(c.ker.data(), c.kd, &b, &full), c.flat) << show(c.ker);
    // For a kernel that is not flat the table gives no meaningful box, so whatever the call left
    // in b and full is not looked at.
    if (!c.flat) continue;
    EXPECT_EQ(full, c.full) << show(c.ker);
    EXPECT_EQ(std::vector<index_t>({b.ax, b.bx, b.ay, b.by, b.az, b.bz}),
              std::vector<index_t>({c.box.ax, c.box.bx, c.box.ay, c.box.by, c.box.az, c.box.bz}))
        << show(c.ker);
  }
}

namespace {

// The values also index the three counters in PathsMatchTheLiteralFold, so a new outcome needs a
// larger array there.
enum class Taken { declined, box, runs };

// Runs the flat path that the kernel selects, with the instruction set
// forced; out is overwritten with garbage first, as the flat paths never
// read it.
template <class Op>
Taken run_flat(const std::vector<double> &img, Triple d, const std::vector<double> &ker, Triple kd,
               vxmorph::detail::Isa isa, std::vector<double> *out) {
  using namespace vxmorph::detail;
  out->assign(img.size(), 12345.0);
  Box bx{};
  bool full = false;
  if (!flat_kernel(ker.data(), kd, &bx, &full)) return Taken::declined;
  if (full) {
    std::vector<double> mem(BoxPath<Op>::scratch_doubles(d, bx));
    // A false result means that the image itself is unfit, for example because it holds a NaN or a
    // -0. The contents of out then mean nothing, and the caller has to fall back to the general
    // way.
    return BoxPath<Op>::run(img.data(), d, bx, out->data(), mem.data(), isa) ? Taken::box
                                                                            : Taken::declined;
  }
  typename RunsPath<Op>::Plan plan;
  // The plan is made from the kernel alone, so a refusal here does not depend on the image: the
  // random mask 70 elements wide is turned down at this point.
  if (!RunsPath<Op>::plan(ker.data(), kd, bx, &plan)) return Taken::declined;
  // Both ways of combining the runs, row by row and plane by plane, must
  // give the same bits; a disagreement shows as a mismatch in out.
  std::vector<double> mem(RunsPath<Op>::scratch_doubles(d, kd, plan));
  if (!RunsPath<Op>::run(img.data(), d, kd, plan, out->data(), mem.data(), isa))
    return Taken::declined;
  std::vector<double> by_planes(img.size(), 12345.0);
  // The plane-by-plane way has its own scratch size, so the buffer is sized again rather than
  // reused as it stands. Its result starts from the same filler as out, which exposes voxels it
  // leaves unwritten.
  mem.assign(RunsPath<Op>::scratch_doubles_planes(d, kd, plan), 0.0);
  if (!RunsPath<Op>::run_planes(img.data(), d, kd, plan, by_planes.data(), mem.data(), isa))
    return Taken::declined;
  // Compares bits so that +0 against -0 counts as a disagreement. The value written on a mismatch
  // lies far outside the clean images of quarter steps, so the caller's comparison with the fold
  // is bound to fail at that voxel.
  for (std::size_t i = 0; i < out->size(); ++i)
    if (std::memcmp(&(*out)[i], &by_planes[i], sizeof(double)) != 0) (*out)[i] = 23456.0;
  return Taken::runs;
}

// Follows the same conditions as paths(), but yields instruction sets, since the flat paths take
// one as an argument. Its length also enters the expected number of declined runs.
std::vector<vxmorph::detail::Isa> isas() {
  using vxmorph::detail::Isa;
  std::vector<Isa> v = {Isa::scalar};
#if defined(__SSE2__)
  v.push_back(Isa::sse2);
#endif
#if VX_MORPH_HAVE_AVX
  if (__builtin_cpu_supports("avx")) v.push_back(Isa::avx);
#endif
  return v;
}

// Flat kernels of the shape: ones, ones with a zero anchor, a ball (or
// disc), and a random 0/1 mask.
std::vector<std::vector<double>> flat_kernels(Triple kd, std::mt19937_64 &rng) {
  const std::size_t n = static_cast<std::size_t>(kd.count());
  const index_t cx = kd.nx / 2, cy = kd.ny / 2, cz = kd.nz / 2;
  std::vector<double> ones(n, 1.0), hollow = ones, ball(n), mask(n);
  hollow[static_cast<std::size_t>(plain_index(cx, cy, cz, kd))] = 0;
  // Half the squared distance from the anchor to the farthest corner, plus a half. For 3x3x1 that
  // is 2 * 0.5 + 0.5 = 1.5, which leaves a cross of five; for 3x3x3 it is 2, which drops the eight
  // corners and keeps 19 ones, so the kernel is flat but not a full box.
  const double r2 = (cx * cx + cy * cy + cz * cz) * 0.5 + 0.5;
  for (index_t k = 0; k < kd.nz; ++k)
    for (index_t j = 0; j < kd.ny; ++j)
      for (index_t i = 0; i < kd.nx; ++i) {
        const double q = double((i - cx) * (i - cx) + (j - cy) * (j - cy) + (k - cz) * (k - cz));
        ball[static_cast<std::size_t>(plain_index(i, j, k, kd))] = q <= r2 ? 1 : 0;
      }
  // Absent elements are stored as -0 to check that a zero weight is recognised by value and not by
  // its bits.
  for (double &w : mask) w = std::uniform_int_distribution<int>(0, 1)(rng) ? 1.0 : -0.0;
  // The order is relied on: other tests take index 0 for the full box and index 2 for the ball.
  return {ones, hollow, ball, mask};
}

}  // namespace

TEST(Flat, PathsMatchTheLiteralFold) {
  std::mt19937_64 rng(7);
  using namespace vxmorph::detail;
  // Counts the outcomes because a flat path that refused every input would otherwise pass
  // unnoticed, its results coming from the general way. The 70-wide mask is refused once per
  // direction and instruction set, so with three sets the declined count must be 6.
  int taken[3] = {0, 0, 0};
  for (const Shape &sh : kShapes) {
    for (const std::vector<double> &ker : flat_kernels(sh.ker, rng)) {
      const std::vector<double> img = clean_values(rng, sh.img.count());
      for (bool dilate : {true, false}) {
        const std::vector<double> want = literal_fold(img, sh.img, ker, sh.ker, dilate);
        for (Isa isa : isas()) {
          std::vector<double> out;
          const Taken t = dilate ? run_flat<Dilate>(img, sh.img, ker, sh.ker, isa, &out)
                                 : run_flat<Erode>(img, sh.img, ker, sh.ker, isa, &out);
          ++taken[int(t)];
          if (t == Taken::declined) {  // the whole pass goes the general way
            EXPECT_TRUE(same_bits(run_path(Path::fresh, img, sh.img, ker, sh.ker, dilate), want));
            continue;
          }
          EXPECT_TRUE(same_bits(out, want))
              << (t == Taken::box ? "box " : "runs ") << (dilate ? "dilate" : "erode")
              << " image " << sh.img.nx << "x" << sh.img.ny << "x" << sh.img.nz << " kernel "
              << show(ker);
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

// Flat paths cannot reproduce the fold for such images, because there the result depends on the
// order of the steps: under dilation a tie between +0 and -0 goes to the later product, and a NaN
// is replaced by the next one.
TEST(Flat, PathsGiveWayToNaNAndNegativeZero) {
  // One bad voxel first, in the middle or last: the flat path declines,
  // and the whole pass still matches the fold, whatever out held before.
  std::mt19937_64 rng(11);
  using namespace vxmorph::detail;
  const Triple d{23, 7, 5}, kd{3, 3, 3};
  std::vector<std::vector<double>> kers = flat_kernels(kd, rng);
  for (std::size_t kn : {std::size_t(0), std::size_t(2)}) {  // box, ball
    const std::vector<double> &ker = kers[kn];
    for (double bad : {kNaN, -0.0}) {
      // For 23x7x5 these are voxels 0, 402 and 804, so a scan that stops early or skips a
      // remainder at the end would miss one of them.
      for (index_t at : {index_t(0), d.count() / 2, d.count() - 1}) {
        std::vector<double> img = clean_values(rng, d.count());
        img[static_cast<std::size_t>(at)] = bad;
        std::vector<double> out;
        EXPECT_EQ(run_flat<Dilate>(img, d, ker, kd, best_isa(), &out), Taken::declined) << at;
        for (bool dilate : {true, false}) {
          const std::vector<double> want = literal_fold(img, d, ker, kd, dilate);
          // Both entries matter after a decline: with dispatch the output already holds the image,
          // while with fresh the pass must first restore what an abandoned flat attempt may have
          // left there.
          EXPECT_TRUE(same_bits(run_path(Path::dispatch, img, d, ker, kd, dilate), want)) << at;
          EXPECT_TRUE(same_bits(run_path(Path::fresh, img, d, ker, kd, dilate), want)) << at;
        }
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
  // 1e-310 lies below the smallest normal double, about 2.2e-308. The step of 7 is odd, so the
  // index alternates between even and odd and the signs alternate with it, giving zeros of both
  // signs once flushed.
  for (std::size_t i = 0; i < img.size(); i += 7) img[i] = (i % 2 ? -1 : 1) * 1e-310;
  const unsigned csr = _mm_getcsr();
  for (unsigned mode : {0x8000u, 0x0040u, 0x8040u}) {  // FZ, DAZ, both
    for (const std::vector<double> *ker : {&ones, &ball}) {
      for (bool dilate : {true, false}) {
        // The fold runs under the same mode as the pass, since the expected result is the fold as
        // this mode computes it. The saved state returns before the check, so that the test
        // framework does not run with flushing on.
        _mm_setcsr(csr | mode);
        const std::vector<double> want = literal_fold(img, d, *ker, kd, dilate);
        const std::vector<double> got = run_path(Path::fresh, img, d, *ker, kd, dilate);
        _mm_setcsr(csr);
        EXPECT_TRUE(same_bits(got, want)) << std::hex << mode << (dilate ? " dilate" : " erode");
      }
    }
  }
}
#endif

TEST(Fold, ModuleMatchesTheLiteralFoldIn3D) {
  // Through the host: random weights (general path), and flat kernels (box,
  // ball) on a clean image and on one with NaN and -0 (flat paths, their
  // scratch from the host, and their fallback).
  std::mt19937_64 rng(3);
  const Triple d{19, 6, 4};
  // The kernels all extend beyond one element in the third direction, so image and kernel both
  // count as 3-D and pass the module's dimensionality check.
  for (Triple kd : {Triple{3, 3, 3}, Triple{2, 1, 4}, Triple{5, 5, 5}}) {
    const std::vector<std::vector<double>> flat = flat_kernels(kd, rng);
    struct Input {
      std::vector<double> img, ker;
    };
    // Elements of a braced list are evaluated from left to right, so the draws happen in a fixed
    // order even though several calls share one engine.
    const std::vector<Input> inputs = {
        {random_values(rng, d.count(), kImagePalette, 0.5),
         random_values(rng, kd.count(), kWeightPalette, 0.3)},
        {clean_values(rng, d.count()), flat[0]},
        {clean_values(rng, d.count()), flat[2]},
        {random_values(rng, d.count(), kImagePalette, 0.5), flat[0]},
        {random_values(rng, d.count(), kImagePalette, 0.5), flat[2]},
    };
    for (const Input &in : inputs) {
      for (bool dilate : {true, false}) {
        Result r = call3(doubles({19, 6, 4}, in.img),
                         doubles({std::size_t(kd.nx), std::size_t(kd.ny), std::size_t(kd.nz)}, in.ker),
                         text(dilate ? "dilate" : "erode"));
        ASSERT_FALSE(r.failed()) << r.error;
        EXPECT_EQ(dims(r.out[0].get()), (std::vector<std::size_t>{19, 6, 4}));
        EXPECT_TRUE(same_bits(values(r.out[0].get()), literal_fold(in.img, d, in.ker, kd, dilate)))
            << show(in.ker);
        EXPECT_EQ(r.leaked, 0u);
      }
    }
  }
}

TEST(Index, LinearIndexIsNotTruncatedAt32Bits) {
#if INTPTR_MAX > INT32_MAX
  // 65536 x 65536 x 3 voxels: the last plane starts at 2^33.
  const Triple big{65536, 65536, 3};
  EXPECT_EQ(vxmorph::index_l(0, 0, 2, big), index_t(1) << 33);
  // The last voxel of three planes of 2^32 each is 3 * 2^32 - 1, a value that 32 bits cannot hold.
  EXPECT_EQ(vxmorph::index_l(65535, 65535, 2, big), (index_t(3) << 32) - 1);
  EXPECT_EQ(big.count(), index_t(3) << 32);
  EXPECT_EQ(vxmorph::index_l(-1, 0, 0, big), -1);
  // Each coordinate has to be checked on its own. Here j is one past the end, and the bare formula
  // would give 65536 * 65536 = 2^32, which is the valid start of the second plane.
  EXPECT_EQ(vxmorph::index_l(0, 65536, 0, big), -1);
  EXPECT_EQ(vxmorph::index_l(0, 0, 3, big), -1);
#else
  GTEST_SKIP() << "32-bit host: arrays stay below 2^31 elements";
#endif
}

TEST(Flat, RunsScratchSizesSaturate) {
  // A plane ring beyond the address space must not wrap to a small size
  // (32-bit hosts), or the 64 MiB test would pass and the ring overflow.
  using namespace vxmorph::detail;
  std::mt19937_64 rng(3);
  // 7 planes x 3 shapes x 204522253 rows is 2^32 + 17 doubles.
  const Triple kd{7, 7, 7}, huge{1, 204522253, 8};
  const std::vector<double> ball = flat_kernels(kd, rng)[2];
  Box bx{};
  // Starts as true so that the check below proves that flat_kernel cleared it.
  bool full = true;
  ASSERT_TRUE(flat_kernel(ball.data(), kd, &bx, &full));
  ASSERT_FALSE(full);
  static RunsPath<Dilate>::Plan plan;
  ASSERT_TRUE(RunsPath<Dilate>::plan(ball.data(), kd, bx, &plan));
  const std::size_t limit = (std::size_t(64) << 20) / sizeof(double);
  // The figures above depend on this count: with two shapes the product would be 2863311542, which
  // still fits in 32 bits, and nothing would be tested there.
  ASSERT_EQ(plan.shapes, 3);
  // Just sizes are computed and no such image is allocated. The limit is 67108864 / 8 = 8388608
  // doubles; a product wrapped at 32 bits would come out as 17 and slip under it, so the function
  // has to return something larger than the limit instead.
  EXPECT_GT(RunsPath<Dilate>::scratch_doubles_planes(huge, kd, plan), limit);
}
