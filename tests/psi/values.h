// What the psi tests share: special values and constants, and the error
// measure ulps().
#ifndef VXMEX_TESTS_PSI_VALUES_H
#define VXMEX_TESTS_PSI_VALUES_H

#include <cfloat>
#include <cmath>
#include <limits>

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kGamma = 0.57721566490153286061;
constexpr double kZeta3 = 1.2020569031595942854;
constexpr double kPi2over6 = 1.6449340668482264365;

// The distance of a result from a reference in units of the last place of
// the reference, of the smallest normal below the normal range; a
// reference beyond the double range must be met by the infinity of its
// sign (0 ulps) or counts as infinitely far, as does a NaN.
inline long double ulps(double got, long double ref) {
  const long double far = std::numeric_limits<long double>::infinity();
  if (std::isnan(got)) return far;
  const double r = static_cast<double>(ref);
  if (std::isinf(r) || std::isinf(got)) return got == r ? 0.0L : far;
  const double ulp = std::fabs(r) < DBL_MIN ? std::ldexp(1.0, -1074)
                                            : std::ldexp(1.0, std::ilogb(r) - 52);
  return std::fabs(static_cast<long double>(got) - ref) / ulp;
}

#endif
