// Double-double arithmetic (a value held as an unevaluated sum hi + lo of
// two doubles, about 106 bits) and the exponential and logarithm in it,
// for the high orders, where psi^(k)(x) = k! / x^(k+1) (...) is formed as
// exp(ln k! - (k+1) ln x) and both logarithms are far larger than their
// difference.  Plain double operations only (no FMA), so that every
// platform computes the same bits.
#ifndef VXMEX_PSI_DOUBLE_DOUBLE_H
#define VXMEX_PSI_DOUBLE_DOUBLE_H

#include <cmath>
#include <cstdint>

#include "log.h"
#include "tables.h"

namespace vxmex {
namespace psi {
namespace detail {

struct DD {
  double hi, lo;
};

inline DD two_sum(double a, double b) {
  const double s = a + b, bb = s - a;
  return DD{s, (a - (s - bb)) + (b - bb)};
}

// Dekker's exact product, with Veltkamp's split into 26-bit halves.
inline DD two_prod(double a, double b) {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  const double p = a * b;
  const double ca = kSplit * a, ah = ca - (ca - a), al = a - ah;
  const double cb = kSplit * b, bh = cb - (cb - b), bl = b - bh;
  return DD{p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

inline DD dd_add(DD a, DD b) {
  const DD s = two_sum(a.hi, b.hi);
  return two_sum(s.hi, s.lo + (a.lo + b.lo));
}

inline DD dd_mul(DD a, DD b) {
  const DD p = two_prod(a.hi, b.hi);
  return two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline DD dd_mul_d(DD a, double b) {
  const DD p = two_prod(a.hi, b);
  return two_sum(p.hi, p.lo + a.lo * b);
}

inline DD dd_div_d(DD a, double b) {
  const double q1 = a.hi / b;
  const DD p = two_prod(q1, b);
  const double q2 = ((a.hi - p.hi) - p.lo + a.lo) / b;
  return two_sum(q1, q2);
}

// exp(X) = m 2^n with m in about [0.7, 1.42], for |X| < 7e5: X - n ln 2
// with ln 2 in three parts, a Taylor series at 2^-10 of that, and ten
// squarings.  Relative error about 2^-96.
struct Scaled {
  DD m;
  std::int64_t n;
};

inline Scaled exp_dd(DD x) {
  const double nd = std::floor(x.hi * 1.4426950408889634 + 0.5);
  DD r = dd_add(x, DD{-nd * kLn2Parts[0], 0.0});
  r = dd_add(r, DD{-nd * kLn2Parts[1], 0.0});
  r = dd_add(r, DD{-nd * kLn2Parts[2], 0.0});
  r = DD{std::ldexp(r.hi, -10), std::ldexp(r.lo, -10)};
  DD sum{1.0, 0.0}, term{1.0, 0.0};
  for (int j = 1; j <= 8; ++j) {
    term = dd_div_d(dd_mul(term, r), j);
    sum = dd_add(sum, term);
  }
  for (int i = 0; i < 10; ++i) sum = dd_mul(sum, sum);
  return Scaled{sum, static_cast<std::int64_t>(nd)};
}

// ln a for a positive normal double: the double logarithm l, refined by
// one Newton step ln a = l + ln(a e^-l), a e^-l = 1 + eps formed in
// double-double.  Dekker's split of the product overflows for a beyond
// about 2^996, so such a is first scaled down by 2^64 (exactly) and 64 ln 2
// added back.
inline DD log_dd(double a) {
  if (a > 0x1p960) {
    DD l = log_dd(std::ldexp(a, -64));
    for (double part : kLn2Parts) l = dd_add(l, DD{64 * part, 0.0});
    return l;
  }
  const double l = log_of(a);
  const Scaled e = exp_dd(DD{-l, 0.0});
  const DD ae = dd_mul_d(e.m, a);
  const int n = static_cast<int>(e.n);
  const DD one_eps = two_sum(std::ldexp(ae.hi, n), std::ldexp(ae.lo, n));
  const double eps = (one_eps.hi - 1.0) + one_eps.lo;
  return two_sum(l, eps - 0.5 * eps * eps);
}

// ln(hi + lo) for a double-double with |lo| <= ulp(hi).
inline DD log_dd(DD a) { return dd_add(log_dd(a.hi), DD{a.lo / a.hi, 0.0}); }

// ln k! for k >= 1000 by Stirling's series: (k + 1/2) ln k - k + ln(2 pi)/2
// + 1/(12k) - 1/(360k^3) + 1/(1260k^5); the first omitted term is below
// 1e-27.
inline DD log_factorial(double k) {
  DD s = dd_mul_d(log_dd(k), k + 0.5);
  s = dd_add(s, DD{-k, 0.0});
  s = dd_add(s, DD{kHalfLn2Pi[0], kHalfLn2Pi[1]});
  const double ik = 1.0 / k, ik2 = ik * ik;
  return dd_add(s, DD{ik * (1.0 / 12 - ik2 * (1.0 / 360 - ik2 * (1.0 / 1260))), 0.0});
}

}  // namespace detail
}  // namespace psi
}  // namespace vxmex

#endif
