// nq_psi through the stand-in host, and its kernel dpsifn called directly.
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

#include "psi/dpsifn.h"
#include "vxhost.h"

using namespace vxhost;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kGamma = 0.57721566490153286061;
const double kZeta3 = 1.2020569031595942854;
const double kPi2over6 = 1.6449340668482264365;

const Module &psi() {
  static Module m(module_path("nq_psi"));
  return m;
}

Result call(std::vector<const mxArray *> args) { return psi().call(1, args); }

// The single result of a call that must succeed.
std::vector<double> ok(const std::vector<const mxArray *> &args,
                       std::vector<std::size_t> *shape = nullptr) {
  Result r = call(args);
  EXPECT_FALSE(r.failed()) << r.error;
  EXPECT_EQ(r.leaked, 0u);
  if (r.out.size() != 1) {
    ADD_FAILURE() << "expected one result";
    return {};
  }
  if (shape) *shape = dims(r.out[0].get());
  return values(r.out[0].get());
}

// Distance in units of the last place of the reference (subnormal ulp
// below the normal range).
long double ulps(double got, long double ref) {
  if (std::isnan(got)) return std::numeric_limits<long double>::infinity();
  const double r = static_cast<double>(ref);
  if (std::isinf(r) || std::isinf(got))
    return got == r ? 0.0L : std::numeric_limits<long double>::infinity();
  const double a = std::fabs(r);
  const double ulp = a < DBL_MIN ? std::ldexp(1.0, -1074) : std::ldexp(1.0, std::ilogb(a) - 52);
  return std::fabs(static_cast<long double>(got) - ref) / ulp;
}

// Scaled value of one order through the kernel.
std::vector<double> kernel(double x, int n, int m) {
  std::vector<double> ans(m + 1, -123.0);
  Result r = run_in_host([&] { vxpsi::dpsifn(x, n, 1, m, ans.data()); });
  EXPECT_FALSE(r.failed()) << r.error << " at x=" << x << " n=" << n << " m=" << m;
  EXPECT_EQ(ans[m], -123.0) << "written beyond ans";
  ans.resize(m);
  return ans;
}

std::string kernel_error(double x, int n, int kode, int m, std::vector<double> *ans) {
  return run_in_host([&] { vxpsi::dpsifn(x, n, kode, m, ans->data()); }).error;
}

}  // namespace

// ---------------------------------------------------------------- kernel

TEST(Kernel, RefusalsInOrderAndNothingWritten) {
  struct Case {
    double x;
    int n, kode, m;
    const char *error;
  } cases[] = {
      {-1, -1, 1, 1, "X must be nonnegative."},
      {-kInf, 0, 1, 1, "X must be nonnegative."},
      {1, -1, 2, 0, "Internal error (N)"},
      {1, 0, 0, 1, "Internal error (KODE)"},
      {1, 0, 2, 0, "Internal error (KODE)"},
      {1, 0, 1, 0, "Internal error (M)"},
      {1, 0, 1, -3, "Internal error (M)"},
      {0.5, 0, 1, 217, "Internal error (NMAX)"},
      {1, 0, 1, 219, "Internal error (NMAX)"},
      {10, 0, 1, 241, "Internal error (NMAX)"},
      {50, 0, 1, 335, "Internal error (NMAX)"},
      {0.5, 1, 1, 300, "Internal error (NMAX)"},
  };
  for (const Case &c : cases) {
    std::vector<double> ans(400, -123.0);
    EXPECT_EQ(kernel_error(c.x, c.n, c.kode, c.m, &ans), c.error)
        << "x=" << c.x << " n=" << c.n << " kode=" << c.kode << " m=" << c.m;
    for (double a : ans) ASSERT_EQ(a, -123.0) << "written before refusing, x=" << c.x;
  }
  // One run shorter than each refused one is computed, and NaN is no refusal.
  for (auto [x, m] : {std::pair{0.5, 216}, {1.0, 218}, {10.0, 240}, {50.0, 334}})
    EXPECT_TRUE(std::isfinite(kernel(x, 0, m).back())) << "x=" << x << " m=" << m;
  EXPECT_TRUE(std::isnan(kernel(kNaN, 0, 2)[1]));
}

TEST(Kernel, SpecialPoints) {
  EXPECT_EQ(kernel(0.0, 0, 3), (std::vector<double>{kInf, kInf, kInf}));
  EXPECT_EQ(kernel(-0.0, 0, 3), (std::vector<double>{kInf, kInf, kInf}));
  EXPECT_EQ(kernel(kInf, 0, 3), (std::vector<double>{-kInf, kInf, kInf}));
  EXPECT_EQ(kernel(kInf, 1, 2), (std::vector<double>{kInf, kInf}));
  for (double v : kernel(kNaN, 3, 4)) EXPECT_TRUE(std::isnan(v));
}

// Scaled values W(k, x) at named points, each to a few ulp, one per path.
TEST(Kernel, ValuesOnEachPath) {
  struct Case {
    double x;
    int n;
    std::vector<long double> want;
  } cases[] = {
      {1, 0, {kGamma, kPi2over6, kZeta3}},
      {0.5, 0, {1.963510026021423479441L}},
      {2.5, 0, {-0.7031566406452431872257L, 0.4903577561002348649728L, 0.1181020258208637015019L}},
      {9, 0, {-2.140641477955609996536L}},        // on the shift point, no shift
      {1.110223e-16, 0, {9007199454524002.008477L}},  // not on the tiny path: 1/x + gamma
      {1e-17, 0, {1e17L}},                        // tiny path, leading term
      {1e-17, 1, {1e34L, 1e51L}},
      {0.5, 300, {4.074071952668972172537e+90L, 8.148143905337944345074e+90L}},  // direct series
      {0.01, 10, {9999999999999997710166.0L, 9.999999999999997501998e+23L}},
  };
  for (const Case &c : cases) {
    std::vector<double> got = kernel(c.x, c.n, static_cast<int>(c.want.size()));
    for (std::size_t j = 0; j < c.want.size(); ++j)
      EXPECT_LE(ulps(got[j], c.want[j]), 4) << "x=" << c.x << " order " << c.n + j << ": "
                                            << got[j];
  }
  EXPECT_EQ(kernel(1e-10, 40, 1)[0], kInf);  // overflow without a message
  EXPECT_EQ(kernel(1e300, 2, 1)[0], 0.0);
}

// The shortcut that skips the exact term estimate of the path choice must
// only skip where the estimate would reject the direct series.
TEST(Kernel, SeriesShortcutOnlySkipsRejectedPoints) {
  int skipped = 0, series = 0;
  for (int n = 1; n <= 400; n += (n < 20 ? 1 : 37)) {
    for (double lx = -16; lx < 3; lx += 0.01) {
      const double x = std::pow(10.0, lx);
      const double v = -2.302 * vxpsi::kDigits - std::fmin(0.0, std::log(x));
      const double g = std::fmin(0.0, v / n);
      const double eps = std::exp(g);
      const double es = x * (std::fabs(g) < 0.001 ? -g : 1.0 - eps) / eps;
      if (es < 15) ++series;
      if (vxpsi::surely_not_series(x, n)) {
        ++skipped;
        ASSERT_GE(es, 15.0) << "x=" << x << " n=" << n;
      }
    }
  }
  EXPECT_GT(skipped, 1000);
  EXPECT_GT(series, 100);
}

TEST(Kernel, DigitCountIsThatOfADouble) {
  EXPECT_EQ(vxpsi::kDigits, 53 * std::log10(2.0));
}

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
      {{}, "Not enough input arguments."},
      {{x1.get(), x1.get(), x1.get()}, "Too many input arguments."},
      {{c.get()}, "Argument must be real."},
      {{neg.get()}, "X must be nonnegative."},
      {{xpart.get()}, "X must be nonnegative."},  // after earlier points were done
      {{c.get(), e.get()}, "Arguments must be real."},
      {{e.get(), c.get()}, "Arguments must be real."},
      {{c.get(), i8.get()}, "Arguments must be real."},
      {{kneg.get(), x1.get()}, "Order must be nonnegative."},
      {{knan.get(), x1.get()}, "Order must be nonnegative."},
      {{kinf.get(), x1.get()}, "Order must be nonnegative."},
      {{kbig.get(), x1.get()}, "Order must be nonnegative."},
      {{kminf.get(), x1.get()}, "Order must be nonnegative."},
      {{k0inf.get(), x1.get()}, "Order must be consecutive integers."},
      {{k210.get(), x1.get()}, "Order must be consecutive integers."},
      {{k0925.get(), x1.get()}, "Order must be consecutive integers."},
      {{k0nan.get(), x1.get()}, "Order must be consecutive integers."},
      {{k0big.get(), x1.get()}, "Order must be consecutive integers."},
      {{k0.get(), neg.get()}, "X must be nonnegative."},
      {{nmax.get(), half.get()}, "Internal error (NMAX)"},
  };
  for (const Case &cs : cases) {
    Result r = call(cs.args);
    EXPECT_EQ(r.error, cs.error) << "case with " << cs.args.size() << " arguments";
    EXPECT_TRUE(r.out.empty());
  }
  // Arrays other than full doubles are refused after the complex test, in
  // both forms (K first), and never read.
  for (const mxArray *bad : {sp.get(), i8.get(), sg.get(), lg.get(), ch.get(), cell.get(), st.get()}) {
    EXPECT_EQ(call({bad}).error, "Argument must be a full double array.");
    EXPECT_EQ(call({bad, x1.get()}).error, "Arguments must be full double arrays.");
    EXPECT_EQ(call({x1.get(), bad}).error, "Arguments must be full double arrays.");
    EXPECT_EQ(call({bad, c.get()}).error, "Arguments must be real.");
  }
}

TEST(Entry, DigammaValuesSpecialsAndShape) {
  Array x = doubles({1, 6}, {1, 2, 0.5, 0, -0.0, kInf});
  std::vector<double> y = ok({x.get()});
  const long double want[] = {-kGamma, 1 - (long double)kGamma, -1.963510026021423479441L};
  for (int i = 0; i < 3; ++i) EXPECT_LE(std::fabs(y[i] - want[i]), 4e-16L) << "point " << i;
  EXPECT_EQ(y[3], -kInf);
  EXPECT_EQ(y[4], -kInf);
  EXPECT_EQ(y[5], kInf);
  EXPECT_TRUE(std::isnan(ok({scalar(kNaN).get()})[0]));

  std::vector<std::size_t> shape;
  ok({doubles({2, 3, 4}).get()}, &shape);
  EXPECT_EQ(shape, (std::vector<std::size_t>{2, 12}));
  for (auto d : {std::vector<std::size_t>{0, 0}, {0, 3}, {2, 0}, {2, 0, 3}}) {
    ok({doubles(d).get()}, &shape);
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
  EXPECT_EQ(ok({row({0, 1, 2}).get(), scalar(kInf).get()}),
            (std::vector<double>{kInf, kInf, -kInf}));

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

  // K = 0:215 at 0.5 is computed (one below the shift limit).
  std::vector<double> k(216);
  for (int i = 0; i < 216; ++i) k[i] = i;
  EXPECT_EQ(ok({row(k).get(), scalar(0.5).get()}).size(), 216u);
}

// Each row of a long run agrees with a call for that order alone: the
// carried powers and shift terms of the top order are formed again where
// they have fallen below range.
TEST(Entry, LongRunsAgreeWithSingleOrders) {
  struct Case {
    double x;
    int m;
  } cases[] = {{0.5, 216}, {1e200, 3}, {1e300, 30}, {1000, 2400}, {7.25, 180}};
  for (const Case &c : cases) {
    std::vector<double> k(c.m);
    for (int i = 0; i < c.m; ++i) k[i] = i;
    const std::vector<double> run = ok({row(k).get(), scalar(c.x).get()});
    ASSERT_EQ(run.size(), static_cast<std::size_t>(c.m));
    long double worst = 0;
    int at = 0;
    for (int i = 0; i < c.m; ++i) {
      const double one = ok({scalar(i).get(), scalar(c.x).get()})[0];
      const long double e = ulps(run[i], one);
      if (!(e <= worst)) worst = e, at = i;
    }
    EXPECT_LE(worst, 2) << "x=" << c.x << " m=" << c.m << ": order " << at << " gives "
                        << run[at] << ", alone "
                        << ok({scalar(at).get(), scalar(c.x).get()})[0];
  }
  // The order-1 row that the top order's underflow used to zero.
  EXPECT_LE(ulps(ok({row({0, 1, 2}).get(), scalar(1e200).get()})[1], 1e-200L), 1);
}

// Orders above 170, where k! is beyond the double range.
TEST(Entry, HighOrdersStayFinite) {
  struct Case {
    int k;
    double x;
    long double want;
  } cases[] = {
      {171, 10, 1.241018164457910428118e+137L},
      {300, 20, -7.512327812402864548477e+222L},
  };
  for (const Case &c : cases) {
    const double got = ok({scalar(c.k).get(), scalar(c.x).get()})[0];
    EXPECT_LE(ulps(got, c.want), 4) << "order " << c.k << " at " << c.x << ": " << got;
  }
  // Beyond the double range: the sign of the order.
  EXPECT_EQ(ok({row({171, 172}).get(), scalar(1).get()}), (std::vector<double>{kInf, -kInf}));
}

// ------------------------------------------------------- reference table

namespace {

struct RefPoint {
  int order;
  double x;
  long double value;
};

std::map<std::string, std::vector<RefPoint>> reference() {
  std::map<std::string, std::vector<RefPoint>> groups;
  std::ifstream in(PSI_REFERENCE_TABLE);
  EXPECT_TRUE(in.good()) << PSI_REFERENCE_TABLE;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string name, xs, vs;
    int k;
    f >> name >> k >> xs >> vs;
    groups[name].push_back({k, std::strtod(xs.c_str(), nullptr), std::strtold(vs.c_str(), nullptr)});
  }
  return groups;
}

}  // namespace

TEST(Reference, WithinBoundsPerGroup) {
  const auto groups = reference();
  ASSERT_GE(groups.size(), 15u);
  std::uint64_t bits_hash = 1469598103934665603ull;  // FNV-1a over all results
  const double root = 1.4616321449683622;
  double worst_root_abs = 0;
  for (const auto &[name, pts] : groups) {
    const int k = pts[0].order;
    std::vector<double> xs;
    for (const RefPoint &p : pts) xs.push_back(p.x);
    Array X = row(xs);
    // Order 0 through both forms; the one-order two-argument form otherwise.
    // Also as a row of a run of orders from 0 (up to 40) to k + 2.
    std::vector<std::vector<double>> forms;
    if (k == 0) forms.push_back(ok({X.get()}));
    forms.push_back(ok({scalar(k).get(), X.get()}));
    if (k <= 40) {
      std::vector<double> ks;
      for (int j = 0; j <= k + 2; ++j) ks.push_back(j);
      const std::vector<double> run = ok({row(ks).get(), X.get()});
      std::vector<double> rowk;
      for (std::size_t i = 0; i < pts.size(); ++i) rowk.push_back(run[i * ks.size() + k]);
      forms.push_back(rowk);
    }
    for (const std::vector<double> &got : forms) {
      ASSERT_EQ(got.size(), pts.size());
      long double worst = 0;
      std::size_t at = 0;
      std::uint64_t group_hash = 1469598103934665603ull;
      for (std::size_t i = 0; i < pts.size(); ++i) {
        std::uint64_t b;
        std::memcpy(&b, &got[i], sizeof b);
        bits_hash = (bits_hash ^ b) * 1099511628211ull;
        group_hash = (group_hash ^ b) * 1099511628211ull;
        // The bound in ulp; for digamma the error is scaled so that 4
        // stands for max(4 ulp, 1e-15 absolute).
        long double e = ulps(got[i], pts[i].value);
        if (k == 0) {
          const long double abs = std::fabs(got[i] - pts[i].value);
          if (std::fabs(pts[i].x - root) < 0.1) worst_root_abs = std::max<double>(worst_root_abs, abs);
          e = std::min(e, 4 * abs / 1e-15L);
        }
        if (!(e <= worst)) worst = e, at = i;
      }
      std::printf("  %-18s order %4d  %3zu points  worst %.2Lf %s at x=%.17g (%.3Lg ulp)  bits %08x\n",
                  name.c_str(), k, pts.size(), worst, k == 0 ? "scaled" : "ulp", pts[at].x,
                  ulps(got[at], pts[at].value), static_cast<unsigned>(group_hash >> 32));
      EXPECT_LE(worst, 4) << name << ": order " << k << " at x=" << pts[at].x << " gives "
                          << got[at] << ", reference "
                          << static_cast<double>(pts[at].value);
    }
  }
  std::printf("  digamma within 0.1 of its root: worst absolute error %.3g\n", worst_root_abs);
  std::printf("  result bits hash %016" PRIx64 "\n", bits_hash);
}
