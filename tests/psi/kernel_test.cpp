// The polygamma kernel through its public face psi/psi.h, without a host.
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

#include "psi/psi.h"
#include "tests/support/test_allocator.h"
#include "values.h"

using vxmex::Status;
namespace psi = vxmex::psi;

namespace {

using vxtest::TestAllocator;

vxmex::Options with(vxmex::Allocator &alloc, int threads = 0) {
  vxmex::Options opt;
  opt.allocator = &alloc;
  opt.threads = threads;
  return opt;
}

// Orders k0 ... k0+m-1 at one point, with a guard after the block.
std::vector<double> orders(double x, int k0, int m, Status want = Status::ok) {
  std::vector<double> out(m + 1, -123.0);
  TestAllocator alloc;
  EXPECT_EQ(psi::polygamma(k0, m, &x, 1, out.data(), with(alloc)), want)
      << "x=" << x << " k0=" << k0 << " m=" << m;
  EXPECT_EQ(out[m], -123.0) << "written beyond the block";
  EXPECT_EQ(alloc.held(), 0) << "scratch not given back";
  out.resize(m);
  return out;
}

double digamma(double x) {
  double y = -123.0;
  EXPECT_EQ(psi::digamma(&x, 1, &y), Status::ok) << "x=" << x;
  return y;
}


}  // namespace

TEST(Kernel, Refusals) {
  double y[4];
  const double neg[] = {1, -1, 2};
  EXPECT_EQ(psi::digamma(neg, 3, y), Status::negative_x);
  // A negative point as either point of a pair the listing reads
  // together, at both ends of a chunk of points, beyond the first chunk,
  // and as the last of an odd count.
  for (std::size_t at : {0, 1, 255, 256, 300, 301, 600}) {
    std::vector<double> x(601, 20.0), out(601);
    x[at] = -0.5;
    EXPECT_EQ(psi::digamma(x.data(), 601, out.data()), Status::negative_x) << "at " << at;
    EXPECT_EQ(psi::polygamma(1, 1, x.data(), 601, out.data()), Status::negative_x) << "at " << at;
  }
  const double minf = -kInf;
  EXPECT_EQ(psi::digamma(&minf, 1, y), Status::negative_x);
  orders(-1, 0, 1, Status::negative_x);
  orders(1, -1, 1, Status::invalid_order);
  orders(1, INT32_MAX, 2, Status::invalid_order);  // last order beyond 32 bits
  // The shift limit, and one run shorter than each refused one.
  struct Case {
    double x;
    int k0, m;
  } nmax[] = {{0.5, 0, 217}, {1, 0, 219}, {10, 0, 241}, {50, 0, 335}, {0.5, 1, 300}};
  for (const Case &c : nmax) {
    orders(c.x, c.k0, c.m, Status::nmax);
    if (c.k0 == 0) orders(c.x, 0, c.m - 1);
  }
  EXPECT_TRUE(std::isnan(orders(kNaN, 0, 2)[1]));  // NaN is no refusal
}

TEST(Kernel, ScratchFailureLeavesNothingHeld) {
  // Runs of more than four orders hold scratch for their dpsifn rows.
  const double x[] = {0.5, 2.5};
  double out[10];
  TestAllocator fail(1);
  EXPECT_EQ(psi::polygamma(0, 5, x, 2, out, with(fail)), Status::no_memory);
  EXPECT_EQ(fail.held(), 0);
  EXPECT_EQ(fail.last_request(), psi::detail::polygamma_scratch_bytes(5));
  // Orders from 512 on need no scratch: the largest count asks for no more
  // than 512 orders do.
  EXPECT_EQ(psi::detail::polygamma_scratch_bytes(std::numeric_limits<vxmex::index_t>::max()),
            psi::detail::polygamma_scratch_bytes(512));
}

TEST(Kernel, SpecialPoints) {
  EXPECT_EQ(orders(0.0, 0, 3), (std::vector<double>{-kInf, kInf, -kInf}));
  EXPECT_EQ(orders(-0.0, 0, 3), (std::vector<double>{-kInf, kInf, -kInf}));
  EXPECT_EQ(digamma(0.0), -kInf);
  EXPECT_EQ(digamma(kInf), kInf);
  EXPECT_TRUE(std::isnan(digamma(kNaN)));
  // psi^(k)(x) -> 0 as x -> +Inf for k >= 1, with the sign (-1)^(k+1).
  const std::vector<double> at_inf = orders(kInf, 0, 4);
  EXPECT_EQ(at_inf, (std::vector<double>{kInf, 0.0, 0.0, 0.0}));
  EXPECT_FALSE(std::signbit(at_inf[1]));
  EXPECT_TRUE(std::signbit(at_inf[2]));
  EXPECT_FALSE(std::signbit(at_inf[3]));
  for (double v : orders(kNaN, 3, 4)) EXPECT_TRUE(std::isnan(v));
}

// Polygamma values at named points, one or more per path, to a few ulp.
TEST(Kernel, ValuesOnEachPath) {
  struct Case {
    double x;
    int k0;
    std::vector<long double> want;
  } cases[] = {
      {1, 0, {-kGamma, kPi2over6, -2 * (long double)kZeta3}},
      {0.5, 0, {-1.963510026021423479441L}},
      {2.5, 0, {0.7031566406452431872257L, 0.4903577561002348649728L, -0.2362040516417274030038L}},
      {9, 0, {2.140641477955609996536L}},             // on the shift point, no shift
      {1.110223e-16, 0, {-9007199454524002.008477L}},  // not on the tiny path: -1/x - gamma
      {1e-17, 0, {-1e17L}},                           // tiny path, leading term
      {1e-17, 1, {1e34L, -2e51L}},
      {0.01, 10, {-3.628799999999999169065e+28L, 3.991679999999999002878e+31L}},  // direct series
  };
  for (const Case &c : cases) {
    const std::vector<double> got = orders(c.x, c.k0, static_cast<int>(c.want.size()));
    for (std::size_t j = 0; j < c.want.size(); ++j)
      EXPECT_LE(ulps(got[j], c.want[j]), 4) << "x=" << c.x << " order " << c.k0 + j << ": " << got[j];
  }
  EXPECT_EQ(orders(1e-10, 40, 1)[0], -kInf);  // overflow without a refusal
  EXPECT_EQ(orders(1e300, 2, 1)[0], 0.0);
}

// The shortcut that skips the exact term estimate of the path choice must
// only skip where the estimate would reject the direct series.
TEST(Kernel, SeriesShortcutOnlySkipsRejectedPoints) {
  int skipped = 0, series = 0;
  for (int n = 1; n <= 400; n += (n < 20 ? 1 : 37)) {
    for (double lx = -16; lx < 3; lx += 0.01) {
      const double x = std::pow(10.0, lx);
      const double v = -2.302 * psi::detail::kDigits - std::fmin(0.0, std::log(x));
      const double g = std::fmin(0.0, v / n);
      const double eps = std::exp(g);
      const double es = x * (std::fabs(g) < 0.001 ? -g : 1.0 - eps) / eps;
      if (es < 15) ++series;
      if (psi::detail::surely_not_series(x, n)) {
        ++skipped;
        ASSERT_GE(es, 15.0) << "x=" << x << " n=" << n;
      }
    }
  }
  EXPECT_GT(skipped, 1000);
  EXPECT_GT(series, 100);
}

TEST(Kernel, DigitCountIsThatOfADouble) {
  EXPECT_EQ(psi::detail::kDigits, 53 * std::log10(2.0));
}

// dpsifn asked to leave order 0 to its caller gives the other orders of
// a run from 0 unchanged, on the asymptotic path with and
// without shift terms.
TEST(Kernel, RunsWithoutOrderZeroKeepTheirBits) {
  for (double x : {1e-10, 0.3, 1.4616321449683622, 7.5, 30.0, 1e5}) {
    for (int m : {2, 5, 41}) {
      std::vector<long double> all(m), rest(m, -1.0L);
      ASSERT_EQ(psi::detail::dpsifn(x, 0, m, all.data()), Status::ok);
      ASSERT_EQ(psi::detail::dpsifn(x, 0, m, rest.data(), false), Status::ok);
      for (int k = 1; k < m; ++k)
        EXPECT_TRUE(all[k] == rest[k]) << "x=" << x << " m=" << m << " order " << k;
    }
  }
}

// Each row of a long run agrees with a call for that order alone: the
// carried powers and shift terms of the top order are formed again where
// they have fallen below range.
TEST(Kernel, LongRunsAgreeWithSingleOrders) {
  struct Case {
    double x;
    int m;
  } cases[] = {{0.5, 216}, {1e200, 3}, {1e300, 30}, {1000, 2400}, {7.25, 180}};
  for (const Case &c : cases) {
    const std::vector<double> run = orders(c.x, 0, c.m);
    long double worst = 0;
    int at = 0;
    for (int i = 0; i < c.m; ++i) {
      const long double e = ulps(run[i], orders(c.x, i, 1)[0]);
      if (!(e <= worst)) worst = e, at = i;
    }
    EXPECT_LE(worst, 2) << "x=" << c.x << " m=" << c.m << ": order " << at << " gives "
                        << run[at] << ", alone " << orders(c.x, at, 1)[0];
  }
  // The order-1 row that the top order's underflow used to zero.
  EXPECT_LE(ulps(orders(1e200, 0, 3)[1], 1e-200L), 1);
}

// High orders, where k! is beyond the double (k > 170) or the long double
// (k > 1754) range, up to the largest 32-bit order: right values where they
// are finite, infinities or zeros of the order's sign where they are not.
TEST(Kernel, HighOrders) {
  struct Case {
    std::int64_t k;
    double x;
    long double want;
  } cases[] = {
      {171, 10, 1.241018164457910428118e+137L},
      {300, 20, -7.512327812402864548477e+222L},
      {600, 170, -4.125506397887893632567e+67L},
      {1750, 500, -2.746210277192515716297e+191L},
      {3000, 900, -8.953657272068582554041e+264L},
      {20000, 7365, -9.277256030224563075431e-11L},
      {100000, 36790, -0.0000863057541731432445498L},
      {10000000, 3678795, -0.0004661657796568480836213L},
      {2147483646, 790015084, -0.00005532293785673563467118L},
  };
  for (const Case &c : cases) {
    const double got = orders(c.x, static_cast<int>(c.k), 1)[0];
    EXPECT_LE(ulps(got, c.want), 4) << "order " << c.k << " at " << c.x << ": " << got;
  }
  // Beyond the double range: infinities and zeros with the sign (-1)^(k+1).
  struct Class {
    std::int64_t k;
    double x, want;
  } classes[] = {
      {171, 1, kInf},         {172, 1, -kInf},      {88000000, 1, -kInf},
      {2147483647, 1, kInf},  {10000000, 2e6, -kInf}, {2147483647, 1e-20, kInf},
      {2147483646, 1e300, -0.0}, {1001, 1e300, 0.0},  {2147483647, 0, kInf},
      {2147483646, kInf, -0.0}, {512, DBL_MAX, -0.0},
  };
  for (const Class &c : classes) {
    const double got = orders(c.x, static_cast<int>(c.k), 1)[0];
    EXPECT_EQ(got, c.want) << "order " << c.k << " at " << c.x;
    EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << "order " << c.k << " at " << c.x;
  }
  // A run across the switch to the high-order path agrees with single
  // orders on both sides.
  const std::vector<double> run = orders(200, 500, 30);
  for (int i = 0; i < 30; ++i) EXPECT_LE(ulps(run[i], orders(200, 500 + i, 1)[0]), 2) << 500 + i;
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
    const auto n = static_cast<vxmex::index_t>(xs.size());
    // Order 0 through both entries; one order of polygamma otherwise.
    // Also as a row of a run of orders from 0 (up to 40) to k + 2.
    std::vector<std::vector<double>> forms;
    std::vector<double> got(xs.size());
    if (k == 0) {
      EXPECT_EQ(psi::digamma(xs.data(), n, got.data()), Status::ok);
      forms.push_back(got);
    }
    EXPECT_EQ(psi::polygamma(k, 1, xs.data(), n, got.data()), Status::ok);
    forms.push_back(got);
    if (k <= 40) {
      const int m = k + 3;
      std::vector<double> run(xs.size() * m);
      EXPECT_EQ(psi::polygamma(0, m, xs.data(), n, run.data()), Status::ok);
      std::vector<double> rowk;
      for (std::size_t i = 0; i < pts.size(); ++i) rowk.push_back(run[i * m + k]);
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
        const long double e = ulps(got[i], pts[i].value);
        if (k == 0 && std::fabs(pts[i].x - root) < 0.1) {
          worst_root_abs = std::max<double>(worst_root_abs, std::fabs(got[i] - pts[i].value));
        }
        if (!(e <= worst)) worst = e, at = i;
      }
      std::printf("  %-18s order %4d  %3zu points  worst %.2Lf ulp at x=%.17g  bits %08x\n",
                  name.c_str(), k, pts.size(), worst, pts[at].x, static_cast<unsigned>(group_hash >> 32));
      EXPECT_LE(worst, 4) << name << ": order " << k << " at x=" << pts[at].x << " gives "
                          << got[at] << ", reference "
                          << static_cast<double>(pts[at].value);
    }
  }
  std::printf("  digamma within 0.1 of its root: worst absolute error %.3g\n", worst_root_abs);
  std::printf("  result bits hash %016" PRIx64 "\n", bits_hash);
}

// The kernel for order 0 alone (n = 0, m = 1), which psi.h leaves to
// digamma.h: -W(0, x) = psi(x) on every path.  Where |psi| < 1 the
// kernel's ln y - ... cancels (around the root and up to x ~ 3), so the
// error there is held absolute.
TEST(Reference, KernelOrderZeroAlone) {
  const auto groups = reference();
  long double worst = 0;
  double worst_abs = 0;
  int relative = 0, absolute = 0;
  for (const char *name : {"digamma-log", "digamma-small", "digamma-root"}) {
    const auto found = groups.find(name);
    ASSERT_NE(found, groups.end()) << name;
    for (const RefPoint &p : found->second) {
      double w = 0;
      ASSERT_EQ(psi::detail::dpsifn(p.x, 0, 1, &w), Status::ok);
      if (std::fabs(p.value) >= 1) {
        worst = std::max(worst, ulps(-w, p.value));
        ++relative;
      } else {
        worst_abs = std::max<double>(worst_abs, std::fabs(-w - p.value));
        ++absolute;
      }
    }
  }
  std::printf("  |psi| >= 1: %d points, worst %.2Lf ulp; below: %d points, worst %.3g absolute\n",
              relative, worst, absolute, worst_abs);
  EXPECT_GT(relative, 100);
  EXPECT_GT(absolute, 100);
  EXPECT_LE(worst, 4);
  EXPECT_LE(worst_abs, 4 * DBL_EPSILON);
  struct Special {
    double x, w;
  } special[] = {{0.0, kInf}, {kInf, -kInf}};
  for (const Special &c : special) {
    double w = 0;
    ASSERT_EQ(psi::detail::dpsifn(c.x, 0, 1, &w), Status::ok);
    EXPECT_EQ(w, c.w) << "x=" << c.x;
  }
  // Below 2^-53 psi(x) = -1/x - gamma + O(x).
  for (double x : {1e-300, 1e-20}) {
    double w = 0;
    ASSERT_EQ(psi::detail::dpsifn(x, 0, 1, &w), Status::ok);
    EXPECT_LE(ulps(w, 1.0L / x + kGamma), 1) << "x=" << x;
  }
}

// Points taken two at a time, grouped by path, give the same bits as one
// at a time: both paths and the special points mixed in storage order,
// over several chunks and an odd count.
TEST(Kernel, PairsGiveTheBitsOfSinglePoints) {
  std::vector<double> x;
  for (double lx = -3; lx < 300; lx += 0.037) x.push_back(std::pow(10.0, lx));
  for (double v = 0.001; v < 30; v += 0.0137) x.push_back(v);
  for (double edge : {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 4.0, 8.0, 10.0, 1.4616321449683622}) {
    x.push_back(std::nextafter(edge, 0.0));
    x.push_back(edge);
  }
  // Shuffle deterministically so that the paths alternate at random.
  std::uint64_t state = 12345;
  for (std::size_t i = x.size() - 1; i > 0; --i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    std::swap(x[i], x[(state >> 33) % (i + 1)]);
  }
  for (std::size_t i = 0; i < x.size(); i += 97) x[i] = i % 3 == 0 ? 0.0 : (i % 3 == 1 ? kInf : kNaN);
  if (x.size() % 2 == 0) x.push_back(3.0);
  std::vector<double> pair(x.size()), one(x.size());
  for (int threads : {1, 3}) {
    for (int k = 0; k <= 1; ++k) {
      ASSERT_EQ(psi::detail::polygamma(k, 1, x.data(), static_cast<vxmex::index_t>(x.size()), pair.data(),
                                       vxmex::heap_allocator(), vxmex::Plan{threads, 1000, 1, nullptr}),
                Status::ok);
      for (std::size_t i = 0; i < x.size(); ++i) {
        one[i] = k == 0 ? psi::detail::digamma_at(x[i]) : psi::detail::trigamma_at(x[i]);
        ASSERT_EQ(std::memcmp(&pair[i], &one[i], sizeof(double)), 0)
            << "order " << k << " at " << x[i] << ": " << pair[i] << " and " << one[i];
      }
    }
  }
}

// ------------------------------------------------------- the shift limit

// A single order is never refused: across the band where the shift count
// of the method exceeds its limit (band.txt, make_band.py) every order
// alone comes within an ulp of mpmath's value, as a normal double, a
// subnormal or a zero of the order's sign; a run of two orders ending there
// is still refused.
TEST(ShiftLimit, SingleOrdersAcrossTheBand) {
  std::ifstream in(PSI_BAND_TABLE);
  ASSERT_TRUE(in.good()) << PSI_BAND_TABLE;
  std::string line;
  int points = 0, refused_runs = 0, normal = 0, below = 0;
  long double worst = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::int64_t k;
    std::string xs, vs;
    int in_band;
    f >> k >> xs >> in_band >> vs;
    const double x = std::strtod(xs.c_str(), nullptr);
    const long double want = std::strtold(vs.c_str(), nullptr);
    const bool negative = vs[0] == '-';
    double got = 0;
    ASSERT_EQ(psi::polygamma(k, 1, &x, 1, &got), Status::ok) << "order " << k << " at " << x;
    const long double e = ulps(got, want);
    worst = std::max(worst, e);
    EXPECT_LE(e, 1) << "order " << k << " at x=" << xs << ": " << got << ", true " << vs;
    EXPECT_EQ(std::signbit(got), negative) << "order " << k << " at x=" << xs << ": " << got;
    ++points;
    (std::fabs(want) >= DBL_MIN ? normal : below) += 1;
    if (in_band) {
      double run[2];
      EXPECT_EQ(psi::polygamma(k - 1, 2, &x, 1, run), Status::nmax) << "orders " << k - 1 << ":" << k
                                                                    << " at " << x;
      ++refused_runs;
    }
  }
  std::printf("  %d points (%d normal, %d below), worst %.3Lf ulp; %d runs refused\n", points, normal,
              below, worst, refused_runs);
  EXPECT_GT(normal, 80);
  EXPECT_GT(below, 300);
  EXPECT_GT(refused_runs, 500);
}

TEST(ShiftLimit, NamedCalls) {
  struct Case {
    std::int64_t k;
    double x;
    long double want;
  } cases[] = {
      {6000, 2449.0848346694215, -1.137652404936130005e-272L},
      {5500, 2239.672132116625, -2.083287085743999324607184e-244L},
  };
  for (const Case &c : cases) {
    EXPECT_LE(ulps(orders(c.x, static_cast<int>(c.k), 1)[0], c.want), 1) << "order " << c.k;
    orders(c.x, static_cast<int>(c.k - 1), 2, Status::nmax);
  }
  // Below the double range: zeros of the order's sign, exactly.
  struct Zero {
    std::int64_t k;
    double x, want;
  } zeros[] = {{10000, 4100, -0.0}, {1000000, 415000, -0.0}, {2147483647, 9e8, 0.0}};
  for (const Zero &c : zeros) {
    const double got = orders(c.x, static_cast<int>(c.k), 1)[0];
    EXPECT_EQ(got, 0.0) << "order " << c.k;
    EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << "order " << c.k;
    orders(c.x, static_cast<int>(c.k - 1), 2, Status::nmax);
  }
}

// ------------------------------------------------------------ hard points

// The hard points of hard.txt (make_hard.py): every single order within
// 1 ulp, and as a row of a run too; digamma correctly rounded, bit for
// bit, wherever its true value lies at least 1/32 ulp from the midpoint of
// two doubles (nearer, within 1 ulp).
TEST(HardPoints, SingleOrdersAndRows) {
  std::ifstream in(PSI_HARD_TABLE);
  ASSERT_TRUE(in.good()) << PSI_HARD_TABLE;
  std::string line;
  int points = 0, exact = 0, near_midpoint = 0, near_rounded = 0;
  long double worst = 0, worst_row = 0;
  std::vector<double> run(41);
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::int64_t k;
    std::string xs, rs, vs;
    double distance;
    f >> k >> xs >> rs >> distance >> vs;
    const double x = std::strtod(xs.c_str(), nullptr), rounded = std::strtod(rs.c_str(), nullptr);
    const long double want = std::strtold(vs.c_str(), nullptr);
    double got = 0;
    ASSERT_EQ(k == 0 ? psi::digamma(&x, 1, &got) : psi::polygamma(k, 1, &x, 1, &got), Status::ok);
    const long double e = ulps(got, want);
    worst = std::max(worst, e);
    EXPECT_LE(e, 1) << "order " << k << " at x=" << xs << ": " << got << ", true " << vs;
    if (k == 0 && distance >= 1.0 / 32) {
      ++exact;
      EXPECT_EQ(std::memcmp(&got, &rounded, sizeof got), 0)
          << "digamma at x=" << xs << ": " << got << ", correctly rounded " << rs;
    } else if (k == 0) {
      ++near_midpoint;
      near_rounded += std::memcmp(&got, &rounded, sizeof got) == 0;
    }
    // The same order as a row of a run.
    const std::int64_t k0 = k <= 40 ? 0 : k - 1, m = k <= 40 ? 41 : 2;
    ASSERT_EQ(psi::polygamma(k0, m, &x, 1, run.data()), Status::ok) << "orders from " << k0 << " at " << xs;
    const long double er = ulps(run[static_cast<std::size_t>(k - k0)], want);
    worst_row = std::max(worst_row, er);
    EXPECT_LE(er, 1) << "order " << k << " of a run at x=" << xs;
    ++points;
  }
  std::printf("  %d points: worst %.3Lf ulp alone, %.3Lf in a run; %d digamma values bit for bit; "
              "%d of %d near a midpoint rounded correctly\n",
              points, worst, worst_row, exact, near_rounded, near_midpoint);
  EXPECT_GT(points, 500);
  EXPECT_GT(exact, 200);
}

// ------------------------------------------------------- the public entries

namespace {

// Points of every path, special points among them.
std::vector<double> mixed_points(std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    x[i] = i % 5 == 0 ? 1e-3 * t : (i % 5 == 1 ? 25.0 + t : std::fmod(0.37 * t, 12.0));
  }
  if (n > 14) {
    x[11] = 0;
    x[12] = kInf;
    x[13] = kNaN;
    x[14] = 1e-20;
  }
  return x;
}

bool same_bits(const std::vector<float> &a, const std::vector<float> &b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace

// Float points give the double results at the same points rounded to
// float, on every path, for groups of points that fill the stack buffer
// and runs longer than it (a column of scratch per worker), on one thread
// and on several.
TEST(Entries, FloatsAreTheDoubleResultsRounded) {
  // Long runs from low orders at points far enough out that none is
  // refused for its shift.
  struct Run {
    vxmex::index_t k0, m, p;
    double from;
  } runs[] = {{0, 1, 3001, 0}, {1, 1, 3001, 0}, {0, 3, 1201, 0}, {2, 4, 900, 0}, {0, 6, 700, 0},
              {3, 40, 100, 0}, {500, 20, 60, 0}, {0, 200, 40, 60}, {0, 600, 9, 300}, {700, 1500, 5, 0}};
  for (const Run &r : runs) {
    std::vector<double> xd = mixed_points(static_cast<std::size_t>(r.p));
    for (double &v : xd) v += r.from;
    std::vector<float> xf(xd.size());
    for (std::size_t i = 0; i < xd.size(); ++i) xf[i] = static_cast<float>(xd[i]);
    std::vector<double> xw(xf.begin(), xf.end());  // the float points, exactly
    std::vector<double> yd(static_cast<std::size_t>(r.m * r.p));
    ASSERT_EQ(psi::polygamma(r.k0, r.m, xw.data(), r.p, yd.data()), Status::ok);
    std::vector<float> want(yd.size());
    for (std::size_t i = 0; i < yd.size(); ++i) want[i] = static_cast<float>(yd[i]);
    for (int threads : {1, 3}) {
      TestAllocator alloc;
      const vxmex::Options opt = with(alloc, threads);
      std::vector<float> got(yd.size(), -123.0f);
      // On several threads with no cut-off, so that even a few points
      // split (each worker with its own column where m > kGroup).
      const Status s = threads == 1
                           ? psi::polygamma(r.k0, r.m, xf.data(), r.p, got.data(), opt)
                           : psi::detail::polygamma(r.k0, r.m, xf.data(), r.p, got.data(), alloc,
                                                    vxmex::Plan{threads, 1, 1, nullptr});
      ASSERT_EQ(s, Status::ok) << "k0 " << r.k0 << " m " << r.m;
      EXPECT_TRUE(same_bits(got, want)) << "k0 " << r.k0 << " m " << r.m << " threads " << threads;
      EXPECT_EQ(alloc.held(), 0);
      // Runs above the stack buffer take one column per worker, and
      // only they take scratch where doubles take none.
      if (r.m > psi::detail::kGroup) {
        EXPECT_GE(alloc.largest_request(), static_cast<std::size_t>(r.m) * sizeof(double));
      }
    }
    std::vector<float> one(static_cast<std::size_t>(r.p), -1.0f);
    if (r.k0 == 0 && r.m == 1) {
      ASSERT_EQ(psi::digamma(xf.data(), r.p, one.data()), Status::ok);
      EXPECT_TRUE(same_bits(one, want));
    }
  }
  // The float column of a long run refused: no_memory, nothing held.
  const float x[2] = {0.5f, 3.0f};
  std::vector<float> out(2 * 1000, -1.0f);
  TestAllocator refuse(1);
  EXPECT_EQ(psi::polygamma(0, 1000, x, 2, out.data(), with(refuse, 1)), Status::no_memory);
  EXPECT_TRUE(refuse.refused());
  EXPECT_EQ(refuse.held(), 0);
}

// Bad arguments: each its own status, tested before anything is read or
// written.
TEST(Entries, BadArgumentsWriteNothing) {
  std::vector<double> buf(40, -123.0);
  double *x = buf.data(), *out = buf.data() + 20;
  for (int i = 0; i < 20; ++i) x[i] = 1.0 + i;
  const vxmex::index_t big = std::numeric_limits<vxmex::index_t>::max();
  struct Case {
    const char *what;
    vxmex::index_t k0, m;
    const double *x;
    vxmex::index_t p;
    double *out;
    Status want;
  } cases[] = {
      {"negative count", 0, 1, x, -1, out, Status::bad_extents},
      {"negative orders", 0, -2, x, 3, out, Status::bad_extents},
      {"m * p overflows", 0, big / 2, x, 3, out, Status::bad_extents},
      {"bytes of p overflow", 0, 1, x, big / 4, out, Status::bad_extents},
      {"null x", 0, 2, nullptr, 3, out, Status::null_pointer},
      {"null x, no orders", 0, 0, nullptr, 3, out, Status::null_pointer},
      {"null out", 0, 2, x, 3, nullptr, Status::null_pointer},
      {"out over the end of x", 0, 2, x, 5, x + 4, Status::overlap},
      {"out before x, reaching into it", 0, 2, x + 4, 4, x, Status::overlap},
      {"in place with two orders", 0, 2, x, 3, x, Status::overlap},
      {"out one past x", 0, 1, x + 1, 3, x, Status::overlap},
      {"first order negative", -1, 2, x, 3, out, Status::invalid_order},
      {"last order beyond 32 bits", INT32_MAX, 2, x, 3, out, Status::invalid_order},
  };
  const std::vector<double> before = buf;
  for (const Case &c : cases) {
    EXPECT_EQ(psi::polygamma(c.k0, c.m, c.x, c.p, c.out), c.want) << c.what;
    EXPECT_TRUE(buf == before) << c.what << ": written";
  }
  // Nothing to do: no refusal, even of an order or a null pointer.
  EXPECT_EQ(psi::polygamma(-5, 3, x, 0, static_cast<double *>(nullptr)), Status::ok);
  EXPECT_EQ(psi::polygamma(-5, 0, x, 3, static_cast<double *>(nullptr)), Status::ok);
  EXPECT_EQ(psi::digamma(static_cast<const double *>(nullptr), 0, static_cast<double *>(nullptr)), Status::ok);
  EXPECT_EQ(psi::digamma(x, -1, out), Status::bad_extents);
  EXPECT_EQ(psi::digamma(x, 3, static_cast<double *>(nullptr)), Status::null_pointer);
  EXPECT_EQ(psi::digamma(x + 1, 3, x), Status::overlap);
  const float xf[2] = {1, 2};
  float of[2] = {-1, -1};
  EXPECT_EQ(psi::digamma(static_cast<const float *>(nullptr), 2, of), Status::null_pointer);
  EXPECT_EQ(psi::polygamma(1, 1, xf, -2, of), Status::bad_extents);
  EXPECT_TRUE(buf == before);
  EXPECT_EQ(of[0], -1.0f);
}

// In place (out == x, one value per point): the values of a separate
// output; a refused point leaves x as it was.
TEST(Entries, InPlaceOnePerPoint) {
  const std::vector<double> x = mixed_points(5000);
  for (vxmex::index_t k : {0, 1, 7, 100, 600}) {
    std::vector<double> want(x.size()), inplace = x;
    const auto n = static_cast<vxmex::index_t>(x.size());
    ASSERT_EQ(psi::polygamma(k, 1, x.data(), n, want.data()), Status::ok);
    ASSERT_EQ(psi::polygamma(k, 1, inplace.data(), n, inplace.data()), Status::ok) << k;
    EXPECT_EQ(std::memcmp(inplace.data(), want.data(), x.size() * sizeof(double)), 0) << "order " << k;
    if (k == 0) {
      std::vector<double> d = x;
      ASSERT_EQ(psi::digamma(d.data(), n, d.data()), Status::ok);
      EXPECT_EQ(std::memcmp(d.data(), want.data(), x.size() * sizeof(double)), 0);
      std::vector<float> f(x.begin(), x.end()), fw(x.size());
      ASSERT_EQ(psi::digamma(f.data(), n, fw.data()), Status::ok);
      ASSERT_EQ(psi::digamma(f.data(), n, f.data()), Status::ok);
      EXPECT_TRUE(same_bits(f, fw));
    }
    // A negative point late in the array: refused, x untouched.
    std::vector<double> bad = x;
    bad[4000] = -0.5;
    const std::vector<double> kept = bad;
    EXPECT_EQ(psi::polygamma(k, 1, bad.data(), n, bad.data()), Status::negative_x) << k;
    EXPECT_EQ(std::memcmp(bad.data(), kept.data(), x.size() * sizeof(double)), 0) << "order " << k;
  }
}

// Options: any thread count gives the same bits; a cancel asked before
// the call stops it at the first chunk, on one thread and on several.
TEST(Entries, OptionsThreadsAndCancel) {
  const std::vector<double> x = mixed_points(200000);
  const auto n = static_cast<vxmex::index_t>(x.size());
  std::vector<double> one(x.size() * 2), many(x.size() * 2);
  vxmex::Options opt;
  opt.threads = 1;
  ASSERT_EQ(psi::polygamma(0, 2, x.data(), n, one.data(), opt), Status::ok);
  opt.threads = 8;
  ASSERT_EQ(psi::polygamma(0, 2, x.data(), n, many.data(), opt), Status::ok);
  EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(double)), 0);
  for (int threads : {1, 8}) {
    vxmex::Cancel cancel;
    cancel.request();
    opt.threads = threads;
    opt.cancel = &cancel;
    std::vector<double> out(x.size(), -123.0);
    EXPECT_EQ(psi::digamma(x.data(), n, out.data(), opt), Status::cancelled) << threads;
    EXPECT_EQ(out[0], -123.0);
    std::vector<float> xf(x.begin(), x.end()), of(x.size() * 7);
    EXPECT_EQ(psi::polygamma(3, 7, xf.data(), n, of.data(), opt), Status::cancelled) << threads;
  }
}
