// psi^(k)(x) for one high order k >= kHighOrder, in time that does not
// grow with k.
//
// psi^(k)(x) = (-1)^(k+1) k! sum_i (x+i)^-(k+1).  Both k! and the powers
// lie far outside any floating range while their quotient may be an
// ordinary double (psi^(3000)(900) is about -8.95e264), so every term is
// formed as exp(ln k! - (k+1) ln(x+i)) in double-double, with ln k! from
// Stirling's series.  The terms are those of the path the method chooses
// for the order alone: the direct series (at most 16 terms), or the
// asymptotic expansion at y = x + s, which adds k! y^-k times the
// expansion of top_expansion to the s <= NMAX shift terms.  The terms are
// summed in long double relative to the largest, and the sum is scaled by
// its power of two once, so that values beyond the double range come out
// as infinities and values below it as (signed) zeros without any
// intermediate overflow.
#ifndef VXMEX_PSI_HIGH_ORDER_H
#define VXMEX_PSI_HIGH_ORDER_H

#include <cmath>
#include <cstdint>

#include "double_double.h"
#include "dpsifn.h"

namespace vxmex {
namespace psi {
namespace detail {

// Orders from here on take this path; below it dpsifn's powers z^-(k+1)
// come from repeated squaring (at most 9 squarings).
constexpr std::int64_t kHighOrder = 512;
// exp_dd takes arguments below this magnitude; beyond, a term is surely
// outside the range of any result.
constexpr double kExpArgLimit = 6e5;
// A power-of-two scale beyond the long double range either way.
constexpr std::int64_t kScaleLimit = 20000;

// exp(l) as a long double significand and a power of two, clamped so that
// huge magnitudes still give infinity or zero once scaled.
inline Scaled exp_clamped(DD l) {
  if (l.hi > kExpArgLimit) return Scaled{DD{1.0, 0.0}, kScaleLimit};
  if (l.hi < -kExpArgLimit) return Scaled{DD{1.0, 0.0}, -kScaleLimit};
  return exp_dd(l);
}

// For x finite, x >= kRelPrec, and a path with shift <= kNmax.
inline double high_order(std::int64_t k, double x, const Path &path) {
  // The caller refuses such points first; the test keeps term[] in bounds.
  if (!path.series && path.shift > kNmax) return NAN;
  const double kd = static_cast<double>(k);
  const DD lf = log_factorial(kd);
  Scaled term[kNmax + 17];
  long double weight[kNmax + 17];
  int count = 0;
  auto power_term = [&](double i) {  // k! / (x+i)^(k+1)
    const DD l = dd_add(lf, dd_mul_d(log_dd(two_sum(x, i)), -(kd + 1.0)));
    weight[count] = 1.0L;
    term[count++] = exp_clamped(l);
  };
  const int shifts = path.series ? path.terms + 1 : static_cast<int>(path.shift);
  for (int i = 0; i < shifts; ++i) power_term(i);
  if (!path.series) {  // + k! y^-k (1/k + 1/(2y) + ...)
    const DD y = two_sum(x, path.shift);
    long double store[22];
    weight[count] = top_expansion(k, static_cast<long double>(y.hi) + y.lo,
                                  kRelPrec * (0.5 / y.hi), store);
    term[count++] = exp_clamped(dd_add(lf, dd_mul_d(log_dd(y), -kd)));
  }
  std::int64_t top = -kScaleLimit;
  for (int i = 0; i < count; ++i) top = term[i].n > top ? term[i].n : top;
  long double sum = 0.0L;
  for (int i = count - 1; i >= 0; --i) {
    const long double m = static_cast<long double>(term[i].m.hi) + term[i].m.lo;
    const std::int64_t d = term[i].n - top;
    if (d > -kScaleLimit) sum += ldexpl(m * weight[i], static_cast<int>(d));
  }
  const std::int64_t scale = top > kScaleLimit ? kScaleLimit : (top < -kScaleLimit ? -kScaleLimit : top);
  const double v = static_cast<double>(ldexpl(sum, static_cast<int>(scale)));
  return k % 2 ? v : -v;
}

// The path of order k alone at a finite x >= kRelPrec: the method's,
// except where its shift would exceed NMAX (from k ~ 5600 on, for x/k
// between about 0.408 and 0.424, where the term estimate of the series is
// just above its limit of 15).  There the direct series converges as fast
// as elsewhere (term i is about e^-(k+1) i / x of the first, e^-2.4 i),
// and takes the terms up to the first below 2^-66 of the first:
// i >= x expm1(A), A = 66 ln 2 / (k+1), bounded by x A (1 + A) (A <= 1);
// about 20 terms.
inline Path single_path(double x, std::int64_t k) {
  const Path path = choose_path(x, k, k);
  if (path.series || path.shift <= kNmax) return path;
  const double a = 45.75 / (static_cast<double>(k) + 1.0);
  const double need = x * a * (1.0 + a);
  return Path{true, need < kNmax + 15 ? static_cast<int>(need) + 1 : kNmax + 15, 0.0};
}

// psi^(k)(x) for k >= kHighOrder at any x >= 0 or NaN: one order alone
// (never refused), or one row of a run whose refusals have been settled
// (its own path then shifts by at most the run's).
inline double high_order_at(std::int64_t k, double x) {
  const double sign = k % 2 ? 1.0 : -1.0;
  if (x == 0) return sign * HUGE_VAL;
  if (!(x <= DBL_MAX)) return x > 0 ? sign * 0.0 : x;  // +Inf, NaN
  // Below kRelPrec the method keeps the leading term k! x^-(k+1), beyond
  // the double range for every such order.
  if (x < kRelPrec) return sign * HUGE_VAL;
  return high_order(k, x, single_path(x, k));
}

}  // namespace detail
}  // namespace psi
}  // namespace vxmex

#endif
