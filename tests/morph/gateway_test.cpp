// vx_morph through the stand-in host: the checks and their messages, the
// result's shape, the worked examples, and the module against the literal
// fold (its scratch from the host).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/morph/morph_cases.h"
#include "tests/reference/literal_fold.h"
#include "tests/support/messages.h"
#include "vxhost.h"

using namespace vxhost;
using namespace morph_cases;
using vxmex::reference::literal_fold;

namespace {

// ---- the module ------------------------------------------------------------

const Module &morph() {
  // Constructed on the first call and kept until the program exits, so the tests here share one
  // module object instead of loading it for each call.
  static Module m(module_path("vx_morph"));
  return m;
}

// Passes borrowed pointers. Temporary arrays given by a caller live until the end of its full
// expression, so they outlast the call but not the statement; only the Result may be read
// afterwards.
Result call3(const Array &ima, const Array &ker, const Array &fn, int nlhs = 1) {
  return morph().call(nlhs, {ima.get(), ker.get(), fn.get()});
}

// Runs a one-row image against a one-row kernel, both 2-D, so the dimensionality check passes. A
// failed call gives an empty vector, which cannot match a non-empty expected row.
std::vector<double> morph_row(const std::vector<double> &row_values, const std::vector<double> &ker,
                              const char *fn) {
  Result r = call3(row(row_values), row(ker), text(fn));
  // EXPECT with an explicit return, because the fatal ASSERT macros return void and cannot be used
  // in a function that returns a vector.
  EXPECT_FALSE(r.failed()) << r.error;
  if (r.failed()) return {};
  EXPECT_EQ(r.leaked, 0u);
  return values(r.out[0].get());
}

}  // namespace

// Pins the order of the checks as well as their wording: no arguments at all, argument count,
// output count, image class, image dimensionality, kernel class, matching dimensionality, then the
// function as a string and as a known name. Rows with two faults fix which one is reported, so
// swapping two checks in the module can fail this test even when each message is right.
TEST(Entry, ChecksInOrderWithTheirMessages) {
  const Array img = doubles({2, 2}, {1, 2, 3, 4});
  const Array img3 = doubles({2, 2, 2});
  const Array k2 = doubles({3, 3});
  const Array fn = text("dilate");
  namespace msg = vxtest::messages::vx_morph;
  const std::string usage = msg::kUsage, nargs = msg::kInputs, nout = msg::kOutputs;
  const std::string ima_cls = msg::kImaClass, ker_cls = msg::kKernelClass, ndims = msg::kImaDims;
  const std::string same = msg::kDimsDiffer, str = msg::kFunctionNotString, value = msg::kFunctionValue;

  struct Case {
    const char *what;
    int nlhs;
    // Borrowed pointers: the arrays they come from are named locals below, which must stay alive
    // until the loop has run.
    std::vector<const mxArray *> args;
    std::string message;
  };
  // All are 2x2, so they agree in dimensionality with the 2-D arguments beside them and the class
  // is what gets rejected.
  const Array single = of_class(mxSINGLE_CLASS, {2, 2}), i8 = of_class(mxINT8_CLASS, {2, 2});
  const Array logical = of_class(mxLOGICAL_CLASS, {2, 2}), chr = text("ab");
  const Array cplx = complex_doubles({2, 2}), sparse = sparse_doubles(2, 2);
  const Array four = doubles({2, 2, 2, 2}), k3 = doubles({3, 3, 3});
  const Array number = scalar(1), two_rows = chars({"dilate", "erode "});
  // Two different empties: the 0x0 char array is refused as not being a string, while the 1x0 one
  // counts as a string and is refused for its value.
  const Array empty00 = chars({}), empty10 = text("");
  const Array up = text("Dilate"), upper = text("ERODE"), blank = text("erode "),
              cut = text("dil");
  // The whole name counts, past an embedded NUL too.
  const Array nul_tail = text(std::string("dilate\0zz", 9)), nul_end = text(std::string("erode\0", 6)),
              nul_first = text(std::string("\0dilate", 7));
  // For example, "output count before bad ima" asks for two outputs and also passes a single
  // image; the output message must win.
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
      {"dilate, NUL, zz", 1, {img.get(), k2.get(), nul_tail.get()}, value},
      {"erode, NUL", 1, {img.get(), k2.get(), nul_end.get()}, value},
      {"NUL, dilate", 1, {img.get(), k2.get(), nul_first.get()}, value},
  };
  for (const Case &c : cases) {
    Result r = morph().call(c.nlhs, c.args);
    EXPECT_EQ(r.error, c.message) << c.what;
    // An error must not come with partial results.
    EXPECT_TRUE(r.out.empty()) << c.what;
  }
}

// Covers inputs where there is nothing to fold: each case has an empty image or an empty kernel,
// so the output must equal the input bit for bit, NaN and the sign of zero included.
TEST(Entry, ResultIsAFreshArrayOfTheImageShape) {
  // 0x0 image: an empty 0x0 result; a 0-size kernel: an exact copy.
  const std::vector<double> v = {kNaN, -0.0, 1, -kInf, 0.0, 2};
  struct Case {
    std::vector<std::size_t> img, ker;
  };
  const Case cases[] = {{{0, 0}, {3, 3}}, {{0, 5}, {1, 1}}, {{2, 3}, {0, 3}},
                        {{2, 3}, {3, 0}}, {{1, 2, 3}, {2, 2, 0}}, {{3, 2, 0}, {1, 1, 1}}};
  for (const Case &c : cases) {
    // At most 6, the length of v: {1, 2, 3} gives 1 * 2 * 3 = 6, and an extent of 0 gives 0. A
    // larger image shape here needs more values in v, or the range below runs past its end.
    std::size_t n = 1;
    for (std::size_t s : c.img) n *= s;
    const std::vector<double> in(v.begin(), v.begin() + n);
    for (const char *fn : {"dilate", "erode"}) {
      // The kernel gets no values of its own; none are needed, since no case pairs a non-empty
      // kernel with a non-empty image.
      Result r = call3(doubles(c.img, in), doubles(c.ker, {}), text(fn));
      ASSERT_FALSE(r.failed()) << r.error;
      ASSERT_EQ(r.out.size(), 1u);
      EXPECT_EQ(class_of(r.out[0].get()), mxDOUBLE_CLASS);
      // MATLAB arrays drop trailing unit dimensions beyond the second, so an image given as 2x3x1
      // would be expected back as 2x3.
      std::vector<std::size_t> want = c.img;
      while (want.size() > 2 && want.back() == 1) want.pop_back();
      EXPECT_EQ(dims(r.out[0].get()), want);
      // Ordinary equality would reject matching NaNs and accept a zero of the wrong sign.
      EXPECT_TRUE(same_bits(values(r.out[0].get()), in)) << show(values(r.out[0].get()));
      EXPECT_EQ(r.leaked, 0u);
    }
  }
}

// Arguments belong to the caller, so a module working in place would change its variables. The
// arrays are named here so that they can be read again after the call.
TEST(Entry, LeavesTheArgumentsAlone) {
  const std::vector<double> in = {5, kNaN, 1, -0.0};
  const Array img = doubles({2, 2}, in);
  const Array ker = doubles({2, 2}, {1, -1, kNaN, 2});
  Result r = call3(img, ker, text("dilate"));
  ASSERT_FALSE(r.failed()) << r.error;
  EXPECT_TRUE(same_bits(values(img.get()), in));
  EXPECT_TRUE(same_bits(values(ker.get()), {1, -1, kNaN, 2}));
}

// The rows fix the rule of the fold. The running value starts as the element itself, then each
// in-range neighbour with a nonzero weight is multiplied by it and compared, in kernel order. With
// {5, 1, 7} and {1, 0, 1}, erosion of the middle starts at 1 and stays there against 5 and 7,
// although its own weight is zero.
TEST(Fold, WorkedRows) {
  struct Case {
    std::vector<double> row, ker;
    const char *fn;
    std::vector<double> want;
  };
  // The kernel's centre is at index length / 2, rounded down, and it is not flipped. So {1, 1}
  // covers the left neighbour and the element: eroding {1, 2, 3, 4} gives 1, min(1, 2) = 1, 2, 3.
  // Four ones reach two to the left and one to the right, so dilation starts with max(1, 2) = 2.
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
  // NaN makes the visiting order visible. Dilating {5, NaN, 1} by three ones, the middle starts at
  // NaN, takes 5, then NaN, then 1, and ends at 1. Erosion replaces the running value only by a
  // smaller product, so the same element stays NaN.
  for (const Case &c : cases) {
    const std::vector<double> got = morph_row(c.row, c.ker, c.fn);
    EXPECT_TRUE(same_bits(got, c.want))
        << c.fn << " of " << show(c.row) << "by " << show(c.ker) << "gave " << show(got);
  }
}

// Neighbours outside the image are left out, not read as zero; zero padding would turn the eroded
// borders into 0.
TEST(Fold, MagicSquareBorders) {
  // Rows [8 1 6], [3 5 7], [4 9 2], stored by columns.
  const std::vector<double> magic = {8, 3, 4, 1, 5, 9, 6, 7, 2};
  const std::vector<double> ones(9, 1.0);
  Result d = call3(doubles({3, 3}, magic), doubles({3, 3}, ones), text("dilate"));
  Result e = call3(doubles({3, 3}, magic), doubles({3, 3}, ones), text("erode"));
  // Both calls are checked before any result is read, because a failed call has no out[0].
  ASSERT_FALSE(d.failed() || e.failed()) << d.error << e.error;
  // Also by columns. The top right element, index 6, sees 1, 6, 5 and 7, so it dilates to 7 and
  // erodes to 1.
  EXPECT_EQ(values(d.out[0].get()), (std::vector<double>{8, 9, 9, 8, 9, 9, 7, 9, 9}));
  EXPECT_EQ(values(e.out[0].get()), (std::vector<double>{1, 1, 3, 1, 1, 2, 1, 1, 2}));
}

TEST(Fold, ModuleMatchesTheLiteralFoldIn3D) {
  // Through the host: random weights (general path), and flat kernels (box,
  // ball) on a clean image and on one with NaN and -0 (flat paths, their
  // scratch from the host, and their fallback).  A 3-D kernel of depth 1
  // acts on every plane.
  std::mt19937_64 rng(3);
  // Only four planes deep, so the 5x5x5 kernel, reaching two planes each way, is cut off at a
  // border for every voxel.
  const Triple d{19, 6, 4};
  // The 2x1x4 kernel has even extents, which exercise the off-centre placement in 3-D.
  for (Triple kd : {Triple{3, 3, 3}, Triple{2, 1, 4}, Triple{5, 5, 5}, Triple{3, 3, 1}}) {
    const std::vector<std::vector<double>> flat = flat_kernels(kd, rng);
    struct Input {
      std::vector<double> img, ker;
    };
    // Braced initialisers are evaluated left to right, so with the fixed seed the draws repeat
    // from run to run. Adding or moving a row changes the data of the rows after it and of later
    // kernels.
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
        // Bit comparison, so NaN and signed zeros must come out as in the plain reference on
        // whichever path the module takes.
        EXPECT_TRUE(same_bits(values(r.out[0].get()), literal_fold(in.img, d, in.ker, kd, dilate)))
            << show(in.ker);
        // Checked on every input, since the paths differ in the scratch they take from the host.
        EXPECT_EQ(r.leaked, 0u);
      }
    }
  }
}

