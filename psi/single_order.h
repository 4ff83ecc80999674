// psi^(k)(x) for one order 2 <= k <= kSingleTop, computed alone: the path
// of dpsifn for that order (direct series or asymptotic expansion at
// y = x + s), but with the expansion as a polynomial in 1/y^2 whose
// coefficients depend on k only (formed once per call, not per point),
// and the powers (x + i)^-(k+1) summed as one fraction N/D in long double
// (one division in all instead of one per term).  Used for single orders
// and the rows of short runs, where dpsifn's sharing of terms between
// orders gains nothing.  Error: within 0.91 ulp (bench/psi/accuracy.py,
// against mpmath at 60 digits, 10^5 random points per range and band).
#ifndef VXMEX_PSI_SINGLE_ORDER_H
#define VXMEX_PSI_SINGLE_ORDER_H

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "dpsifn.h"

namespace vxmex {
namespace psi {
namespace detail {

// The highest order of this path: the shift point of order 40 is 27, so
// the fraction's denominator, a product of at most 28 powers
// (x + i)^(k+1), stays far inside the long double range.
constexpr int kSingleTop = 40;
constexpr int kExpansionTerms = 19;  // B2 ... B38, the table's reach
// Runs of at most this many orders take this path row by row.
constexpr int kShortRun = 4;

// The order's constants: B_2j (k+1)(k+2)...(k+2j-1) / (2j)!, j = 1 ... 19,
// and (-1)^(k+1) k!.
struct SingleOrder {
  int k;
  double c[kExpansionTerms];
  long double factor;
};

inline SingleOrder single_order(int k) {
  SingleOrder o{k, {}, 1.0L};
  long double p = (k + 1) / 2.0L;  // (k+1)...(k+2j-1) / (2j)! for j = 1
  for (int j = 1; j <= kExpansionTerms; ++j) {
    o.c[j - 1] = static_cast<double>(p * kBernoulli[j + 1]);
    p *= static_cast<long double>(k + 2 * j) * (k + 2 * j + 1) / ((2.0L * j + 1) * (2.0L * j + 2));
  }
  for (int j = 2; j <= k; ++j) o.factor *= j;
  if (k % 2 == 0) o.factor = -o.factor;
  return o;
}

// Sum over i = first ... last - 1 of (x + i)^-e as one fraction N/D
// (N/D + 1/w = (N w + D) / (D w)), in two interleaved chains.
inline long double sum_powers(double x, int first, int last, int e) {
  long double n0 = 0.0L, d0 = 1.0L, n1 = 0.0L, d1 = 1.0L;
  const long double xl = x;
  int i = first;
  for (; i + 1 < last; i += 2) {
    const long double w0 = power(xl + i, e), w1 = power(xl + (i + 1), e);
    n0 = n0 * w0 + d0;
    d0 *= w0;
    n1 = n1 * w1 + d1;
    d1 *= w1;
  }
  if (i < last) {
    const long double w0 = power(xl + i, e);
    n0 = n0 * w0 + d0;
    d0 *= w0;
  }
  return (n0 * d1 + n1 * d0) / (d0 * d1);
}

// Sum of c[j] r^j, j < 19 (Estrin's scheme).
inline double expansion_poly(const double *c, double r) {
  const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4, r16 = r8 * r8;
  const double p01 = c[0] + r * c[1], p23 = c[2] + r * c[3], p45 = c[4] + r * c[5];
  const double p67 = c[6] + r * c[7], p89 = c[8] + r * c[9], p1011 = c[10] + r * c[11];
  const double p1213 = c[12] + r * c[13], p1415 = c[14] + r * c[15], p1617 = c[16] + r * c[17];
  const double lo = ((p01 + r2 * p23) + r4 * (p45 + r2 * p67)) +
                    r8 * ((p89 + r2 * p1011) + r4 * (p1213 + r2 * p1415));
  return lo + r16 * (p1617 + r2 * c[18]);
}

// psi^(k)(x) for x >= 0 or NaN.
inline double single_order_at(const SingleOrder &o, double x) {
  if (!(x > 0 && x <= DBL_MAX))
    return static_cast<double>(x == 0 ? o.factor * HUGE_VAL : (x > 0 ? o.factor * 0.0 : x));
  if (x < kRelPrec) return static_cast<double>(o.factor * inv_power(x, o.k + 1));  // leading term
  const Path path = choose_path(x, o.k, o.k);
  long double w;
  if (path.series) {
    w = inv_power(x, o.k + 1) + sum_powers(x, 1, path.terms + 1, o.k + 1);
  } else {
    const int s = static_cast<int>(path.shift);
    const long double y = static_cast<long double>(x) + s;
    const long double iy = 1.0L / y;
    const double r = static_cast<double>(iy * iy);
    const long double a = 1.0L / o.k + (0.5L * iy + r * expansion_poly(o.c, r));
    w = inv_power(y, o.k) * a;
    if (s > 0) w += sum_powers(x, 0, s, o.k + 1);
  }
  return static_cast<double>(o.factor * w);
}

}  // namespace detail
}  // namespace psi
}  // namespace vxmex

#endif
