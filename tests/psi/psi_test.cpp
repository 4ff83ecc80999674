// nq_psi through the stand-in host: messages, shapes, layout and order forms.
#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/env_guard.h"
#include "tests/support/messages.h"
#include "values.h"
#include "vxhost.h"

using namespace vxhost;
using namespace vxtest::messages::nq_psi;

namespace {

// The module object is built on the first call and kept until the program ends, so the tests in
// this file all work on the same one.
const Module &psi() {
  static Module m(module_path("nq_psi"));
  return m;
}

// Takes bare pointers, so the arrays must live until the call returns; a temporary such as
// scalar(2).get() in the argument list does, because it lasts to the end of the full expression.
Result call(std::vector<const mxArray *> args) { return psi().call(1, args); }

// The single result of a call that must succeed.
std::vector<double> ok(const std::vector<const mxArray *> &args,
                       std::vector<std::size_t> *shape = nullptr) {
  // The checks are EXPECT_ and not ASSERT_, as the latter return without a value and do not
  // compile in a function that returns a vector.
  Result r = call(args);
  EXPECT_FALSE(r.failed()) << r.error;
  EXPECT_EQ(r.leaked, 0u);
  // A refused call has no result, so r.out[0] must not be touched; the early return also leaves
  // *shape as it was.
  if (r.out.size() != 1) {
    ADD_FAILURE() << "expected one result";
    return {};
  }
  if (shape) *shape = dims(r.out[0].get());
  return values(r.out[0].get());
}


}  // namespace

// ------------------------------------------------------------ entry point

TEST(Entry, MessagesInOrder) {
  Array x1 = scalar(1), neg = scalar(-1), c = complex_doubles({1, 1}), e = doubles({0, 0});
  Array sp = sparse_doubles(2, 2), i8 = of_class(mxINT8_CLASS, {1, 4});
  Array sg = of_class(mxSINGLE_CLASS, {2, 2}), lg = of_class(mxLOGICAL_CLASS, {1, 1});
  Array ch = text("ab"), cell = of_class(mxCELL_CLASS, {1, 1});
  Array st = of_class(mxSTRUCT_CLASS, {1, 1});
  Array kneg = scalar(-1), knan = scalar(kNaN), kinf = scalar(kInf), kbig = scalar(3e9);
  Array kminf = scalar(-kInf), k0inf = row({0, kInf});
  Array k210 = row({2, 1, 0}), k0925 = row({0.9, 2.5}), k0nan = row({0, kNaN});
  Array k0 = scalar(0), k0big = row({0, 3e9}), xpart = row({1, -1, 2});
  std::vector<double> k0216(217);
  for (int i = 0; i < 217; ++i) k0216[i] = i;
  Array nmax = row(k0216), half = scalar(0.5);
  struct Case {
    std::vector<const mxArray *> args;
    const char *error;
  } cases[] = {
      {{}, kNotEnoughInputs},
      {{x1.get(), x1.get(), x1.get()}, kTooManyInputs},
      {{c.get()}, kArgumentComplex},
      {{neg.get()}, kNegativeX},
      {{xpart.get()}, kNegativeX},  // after earlier points were done
      {{c.get(), e.get()}, kArgumentsComplex},
      {{e.get(), c.get()}, kArgumentsComplex},
      {{c.get(), i8.get()}, kArgumentsComplex},
      {{kneg.get(), x1.get()}, kOrderNegative},
      {{knan.get(), x1.get()}, kOrderNegative},
      {{kinf.get(), x1.get()}, kOrderNegative},
      {{kbig.get(), x1.get()}, kOrderNegative},
      {{kminf.get(), x1.get()}, kOrderNegative},
      {{k0inf.get(), x1.get()}, kOrderNotConsecutive},
      {{k210.get(), x1.get()}, kOrderNotConsecutive},
      {{k0925.get(), x1.get()}, kOrderNotConsecutive},
      {{k0nan.get(), x1.get()}, kOrderNotConsecutive},
      {{k0big.get(), x1.get()}, kOrderNotConsecutive},
      {{k0.get(), neg.get()}, kNegativeX},
      {{nmax.get(), half.get()}, kNmax},
  };
  for (const Case &cs : cases) {
    Result r = call(cs.args);
    EXPECT_EQ(r.error, cs.error) << "case with " << cs.args.size() << " arguments";
    EXPECT_TRUE(r.out.empty());
  }
  // Arrays other than full doubles are refused after the complex test, in
  // both forms (K first), and never read.
  for (const mxArray *bad : {sp.get(), i8.get(), sg.get(), lg.get(), ch.get(), cell.get(), st.get()}) {
    EXPECT_EQ(call({bad}).error, kArgumentNotDouble);
    EXPECT_EQ(call({bad, x1.get()}).error, kArgumentsNotDouble);
    EXPECT_EQ(call({x1.get(), bad}).error, kArgumentsNotDouble);
    EXPECT_EQ(call({bad, c.get()}).error, kArgumentsComplex);
  }
}

TEST(Entry, DigammaValuesSpecialsAndShape) {
  Array x = doubles({1, 6}, {1, 2, 0.5, 0, -0.0, kInf});
  std::vector<double> y = ok({x.get()});
  // The cast makes 1 - kGamma a long double subtraction, so the reference is not rounded to double
  // again.
  const long double want[] = {-kGamma, 1 - (long double)kGamma, -1.963510026021423479441L};
  for (int i = 0; i < 3; ++i) EXPECT_LE(std::fabs(y[i] - want[i]), 4e-16L) << "point " << i;
  // EXPECT_EQ suits infinities, which compare equal to themselves; both signs of zero must give
  // -Inf.
  EXPECT_EQ(y[3], -kInf);
  EXPECT_EQ(y[4], -kInf);
  EXPECT_EQ(y[5], kInf);
  // NaN is passed through and not refused as a negative X; it needs isnan because it never equals
  // itself.
  EXPECT_TRUE(std::isnan(ok({scalar(kNaN).get()})[0]));

  std::vector<std::size_t> shape;
  ok({doubles({2, 3, 4}).get()}, &shape);
  // Dimensions after the first are multiplied together: 2x3x4 is expected as 2 x 12.
  EXPECT_EQ(shape, (std::vector<std::size_t>{2, 12}));
  for (auto d : {std::vector<std::size_t>{0, 0}, {0, 3}, {2, 0}, {2, 0, 3}}) {
    ok({doubles(d).get()}, &shape);
    // The same rule with a zero extent: {2, 0, 3} gives 2 x 0, and the first extent is kept.
    EXPECT_EQ(shape, (std::vector<std::size_t>{d[0], d.size() == 3 ? 0u : d[1]}));
  }
  Result nores = psi().call(0, {x.get()});  // the requested count is not examined
  EXPECT_EQ(nores.out.size(), 1u);
}

TEST(Entry, PolygammaLayoutAndOrderForms) {
  std::vector<std::size_t> shape;
  std::vector<double> y = ok({row({0, 1, 2}).get(), row({1, 2}).get()}, &shape);
  ASSERT_EQ(shape, (std::vector<std::size_t>{3, 2}));
  const long double want[] = {-kGamma, kPi2over6, -2 * (long double)kZeta3,
                              1 - (long double)kGamma, kPi2over6 - 1.0L, 2 - 2 * (long double)kZeta3};
  for (int i = 0; i < 6; ++i) EXPECT_LE(ulps(y[i], want[i]), 4) << "element " << i;

  EXPECT_EQ(ok({row({0, 1, 2, 3}).get(), scalar(0).get()}),
            (std::vector<double>{-kInf, kInf, -kInf, kInf}));
  // Orders >= 1 at +Inf: zeros with the sign (-1)^(k+1).
  const std::vector<double> at_inf = ok({row({0, 1, 2}).get(), scalar(kInf).get()});
  EXPECT_EQ(at_inf, (std::vector<double>{kInf, 0.0, 0.0}));
  EXPECT_FALSE(std::signbit(at_inf[1]));
  EXPECT_TRUE(std::signbit(at_inf[2]));

  // K is read at its first and last element only, after truncation.
  EXPECT_EQ(ok({row({0, 5, 2}).get(), scalar(2.5).get()}),
            ok({row({0, 1, 2}).get(), scalar(2.5).get()}));
  EXPECT_EQ(ok({row({0.9, 1.5}).get(), scalar(2.5).get()}),
            ok({row({0, 1}).get(), scalar(2.5).get()}));
  EXPECT_EQ(ok({scalar(-0.5).get(), scalar(2.5).get()}), ok({scalar(0).get(), scalar(2.5).get()}));
  ok({doubles({2, 2}, {1, 2, 3, 4}).get(), row({2.5, 3}).get()}, &shape);
  EXPECT_EQ(shape, (std::vector<std::size_t>{4, 2}));
  EXPECT_EQ(ok({doubles({2, 2}, {1, 3, 2, 4}).get(), scalar(2.5).get()}),
            ok({row({1, 2, 3, 4}).get(), scalar(2.5).get()}));

  // Columns are points in linear order; a 2x2 X gives 4 columns.
  std::vector<double> block = ok({row({1, 2}).get(), doubles({2, 2}, {1, 2, 3, 4}).get()}, &shape);
  EXPECT_EQ(shape, (std::vector<std::size_t>{2, 4}));
  EXPECT_EQ(block[2 * 2 + 1], ok({scalar(2).get(), scalar(3).get()})[0]);

  // Empty cases: nothing of K is examined when X is empty.
  ok({scalar(-1).get(), doubles({0, 0}).get()}, &shape);
  EXPECT_EQ(shape, (std::vector<std::size_t>{1, 0}));
  ok({row({0, 1, 2}).get(), doubles({3, 0}).get()}, &shape);
  EXPECT_EQ(shape, (std::vector<std::size_t>{3, 0}));
  ok({doubles({0, 0}).get(), row({1, 2, 3}).get()}, &shape);
  EXPECT_EQ(shape, (std::vector<std::size_t>{0, 3}));

  // The last two 32-bit orders are consecutive (k0 + m - 1 formed without
  // wrap-around on i386 too), each row that of its order alone.
  const std::vector<double> top = ok({row({2147483646, 2147483647}).get(), scalar(1e300).get()});
  ASSERT_EQ(top.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const double alone = ok({scalar(2147483646.0 + i).get(), scalar(1e300).get()})[0];
    EXPECT_EQ(std::memcmp(&top[i], &alone, sizeof alone), 0) << "order " << 2147483646 + i;
  }

  // K = 0:215 at 0.5 is computed (one below the shift limit).
  std::vector<double> k(216);
  for (int i = 0; i < 216; ++i) k[i] = i;
  EXPECT_EQ(ok({row(k).get(), scalar(0.5).get()}).size(), 216u);
}

// ------------------------------------------------------------ threads

// Large enough to split: the same values and the same refusal with any
// VXMEX_NUM_THREADS, an invalid value running with the default count.
TEST(Entry, ThreadCountFromTheEnvironment) {
  const std::size_t n = 200001;
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = 1e-4 * static_cast<double>(i % 50000) + (i % 3 ? 0.0 : 30.0);
  std::vector<double> bad = x;
  bad[150000] = -1;  // in a worker's block
  bad[190000] = std::nan("");
  Array ax = row(x), abad = row(bad), k = row({1, 2, 3, 4, 5, 6});
  const vxtest::EnvGuard threads("VXMEX_NUM_THREADS", "1");
  const std::vector<double> one = ok({ax.get()}), one_k = ok({k.get(), ax.get()});
  for (const char *count : {"2", "8", "0", "lots"}) {
    threads.set(count);
    EXPECT_TRUE(ok({ax.get()}) == one) << count;  // no NaN in x: == is bitwise here up to signed zeros
    EXPECT_TRUE(ok({k.get(), ax.get()}) == one_k) << count;
    EXPECT_EQ(call({abad.get()}).error, kNegativeX) << count;
    EXPECT_EQ(call({k.get(), abad.get()}).error, kNegativeX) << count;
  }
}
