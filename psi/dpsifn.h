// dpsifn: scaled derivatives of the psi function at one point.
//
// For x >= 0 and the orders n, n+1, ..., n+m-1 (all below 512; higher
// orders are high_order.h's) it writes
//
//     W(k, x) = (-1)^(k+1) psi^(k)(x) / k!     (W(0,x) = -psi(x);
//                                               W(k,x) = sum_i (x+i)^-(k+1))
//
// into ans[0..m-1], lowest order first.  Four paths, chosen per call:
//   - special points: 0 gives +Inf; +Inf gives 0 (order 0: -Inf, as
//     psi(+Inf) = +Inf); NaN gives NaN;
//   - x < 1.110223e-16: the leading term x^-(k+1) alone;
//   - direct series (n >= 1, when at most 15 terms reach the tolerance):
//     sum (x+i)^-(n+1), then upward through the orders reusing the terms;
//   - otherwise the asymptotic expansion with the Bernoulli numbers B2..B40
//     at y = x + s, s whole, y just above the shift point x_s(q) of the top
//     order q, then the recurrence W(k,x) = W(k,x+1) + x^-(k+1) back down
//     to x, and downward through the orders reusing the stored terms.
// The constants of the path choice and of the shift are those of the
// method; the shift count is bounded by NMAX = 100 (Status::nmax beyond).
//
// Cost: the first order computed forms each stored term once, every further
// order costs one multiplication and addition per term; a cheap bound
// settles most path choices without the exp and log of the exact term
// estimate.  psi.h sends single orders up to 40 and runs of up to four
// such orders to the fitted and single-order paths instead, where sharing
// terms between orders gains nothing.
//
// Numerics.  Whole powers z^-e are formed by repeated squaring in long
// double, not through exp of a logarithm, which loses up to ~100 ulp at
// high orders.  The quantities carried from order to order (y^-q, the
// shift terms, the table terms, the series terms), the shifted points
// x + i and the sums are held in long double: on x86 the 80-bit x87
// format, whose 11 extra bits keep every row of a run of a few hundred
// orders within an ulp or two of a one-order call, and whose exponent
// range keeps y^-q and the shift terms from underflowing where the double
// results do not.  Where a carried power does fall below the long double
// range, it is formed afresh at the first lower order where it is
// representable again.  No math library routine enters a result (the
// logarithm is log.h's), so the i386 build (SSE2 doubles, x87 long
// doubles) gives the same bits as the 64-bit one.
//
// Accuracy, against 40-digit values (tests/psi): orders 1 ... 511 within
// 0.6 ulp.  Order 0 alone within 1.5 ulp where |psi| >= 1, and
// about 2^-52 absolute where |psi| < 1: there -W(0, x) = ln y - ...
// cancels, next to the root of psi.  So order 0 of a run comes from
// digamma.h instead (psi.h asks dpsifn not to form it), which stays
// relatively accurate there.
//
// Refusals come back as a Status: negative_x for x < 0, nmax when the shift
// count exceeds NMAX; nothing is written to ans then.  No state, no heap
// memory, no host.
#ifndef VXMEX_PSI_DPSIFN_H
#define VXMEX_PSI_DPSIFN_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "../kernel/allocator.h"
#include "../kernel/types.h"
#include "log.h"

namespace vxmex {
namespace psi {
namespace detail {

// Bernoulli numbers B0, B1, B2, B4, ..., B40, each the nearest double.
constexpr double kBernoulli[22] = {
    1.0,
    -0.5,
    0.16666666666666666,
    -0.03333333333333333,
    0.023809523809523808,
    -0.03333333333333333,
    0.07575757575757576,
    -0.2531135531135531,
    1.1666666666666667,
    -7.092156862745098,
    54.971177944862156,
    -529.1242424242424,
    6192.123188405797,
    -86580.25311355312,
    1425517.1666666667,
    -27298231.067816094,
    601580873.9006424,
    -15116315767.092157,
    429614643061.1667,
    -13711655205088.332,
    488332318973593.2,
    -1.9296579341940068e+16,
};

constexpr double kRelPrec = 1.110223e-16;
constexpr double kSeriesTol = 2.220446e-17;
constexpr int kNmax = 100;
// 53 * log10(2), the decimal digits of a double; the cap of 18.06 is not
// reached with 53 bits.
constexpr double kDigits = 15.954589770191003 < 18.06 ? 15.954589770191003 : 18.06;
constexpr double kF = (kDigits > 3 ? kDigits : 3) - 3;
constexpr double kShiftA = 3.5 + 0.4 * kF;
constexpr double kShiftB = 0.21 + kF * (0.0006038 * kF + 0.008677);

// A carried power below the normal long double range (about e^-11355) has
// lost its precision; it is formed again at the first lower order
// where its true value is normal again (exponent times log below 11354).
constexpr double kLogTiny = 11354.0;
constexpr long double kLdTiny = LDBL_MIN;

// 1 / ((u+1)(u+2)) for u = 2(e-2), the table-term step of the top order.
struct InvPairs {
  long double v[22];
  constexpr InvPairs() : v() {
    for (int e = 3; e < 22; ++e) {
      const long double u = 2.0L * (e - 2);
      v[e] = 1.0L / ((u + 1.0L) * (u + 2.0L));
    }
  }
};
constexpr InvPairs kInvPairs{};

// 1/j in long double for small whole j, so that the lower orders' table
// updates need no division.
struct Recips {
  long double v[512];
  constexpr Recips() : v() {
    for (int j = 1; j < 512; ++j) v[j] = 1.0L / j;
  }
};
constexpr Recips kRecips{};
inline long double recip(std::int64_t j) {
  return j < 512 ? kRecips.v[j] : 1.0L / static_cast<long double>(j);
}

// z^e and z^-e in long double for a whole e >= 1 (up to 512 here) by
// repeated squaring (relative error about e * 2^-64; no math library, so
// every platform computes the same bits).  Int is the caller's exponent
// type, so that short loops keep their plain int.
template <typename Int>
inline long double power(long double z, Int e) {
  long double acc = 1.0L;
  for (Int k = e;;) {
    if (k & 1) acc *= z;
    k >>= 1;
    if (k == 0) return acc;
    z *= z;
  }
}
inline long double inv_power(long double z, std::int64_t e) { return 1.0L / power(z, e); }

// Shift point x_s of the top order q, a whole number held as a double.
inline double shift_point(std::int64_t q) {
  return static_cast<double>(static_cast<std::int64_t>(kShiftA + kShiftB * static_cast<double>(q))) + 1.0;
}

// True when the direct series is surely not chosen for order n >= 1 at x:
// its term estimate e_s = x (exp(G) - 1) (or x G / exp(-G) when G < 0.001)
// is at least x (exp(G) - 1) >= x (G + G^2/2 + G^3/6 + G^4/24), with
// G = (2.302 d + min(0, ln x)) / n bounded below through the binary
// exponent of x.  Saves the exp and log of the exact estimate at most
// points; where the bound is not conclusive the estimate is computed.
inline bool surely_not_series(double x, std::int64_t n) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023;  // 2^e <= x
  const double g = (2.302 * kDigits + (e < 0 ? e * 0.6931471805599453 : 0.0)) / static_cast<double>(n);
  if (!(g > 0)) return false;
  const double bound = x * g * (1.0 + g / 2 * (1.0 + g / 3 * (1.0 + g / 4)));
  return bound > 15.0 * (1.0 + 1e-6);
}

// The path of a run of orders n ... q at a finite x >= kRelPrec: the
// direct series with its number of terms (n >= 1, where few terms
// suffice), or the asymptotic expansion at x + shift, shift whole (0 when
// x is beyond the shift point of q; above NMAX the run is refused).
struct Path {
  bool series;
  int terms;
  double shift;
};

// The method's term estimate e_s of the direct series for order n >= 1
// at x: about the number of terms after x^-(n+1) that reach 10^-d.
inline double series_estimate(double x, std::int64_t n) {
  const double lnx_neg = x < 1.0 ? log_of(x) : 0.0;  // min(0, ln x)
  const double v = -2.302 * kDigits - lnx_neg;
  const double g = std::fmin(0.0, v / static_cast<double>(n));
  const double eps = std::exp(g);
  const double w = std::fabs(g) < 0.001 ? -g : 1.0 - eps;
  return x * w / eps;
}

inline Path choose_path(double x, std::int64_t n, std::int64_t q) {
  const double xs = shift_point(q);
  if (n >= 1 && xs - x > 7.0 && !surely_not_series(x, n)) {
    const double es = series_estimate(x, n);
    if (es < 15.0) return Path{true, static_cast<int>(es) + 1, 0.0};
  }
  if (x > xs) return Path{false, 0, 0.0};
  return Path{false, 0, xs - static_cast<double>(static_cast<std::int64_t>(x))};
}

// The asymptotic expansion of the top order q at the shifted point y,
// W(q, y) y^q = 1/q + 1/(2y) + sum_e B_2e (q+1)...(q+2e-1) / ((2e)! y^2e)
// (no 1/q for q = 0), its terms stored for the lower orders; the sum stops
// at the first term below tau.
inline long double top_expansion(std::int64_t q, long double y, double tau, long double *term) {
  const long double ql = static_cast<long double>(q);
  const long double r = 1.0L / (y * y);
  long double t = (ql + 1.0L) * (0.5L * r);
  long double sum = t * kBernoulli[2];
  if (!(std::fabs(sum) < tau)) {
    long double u = 2.0L;
    for (int e = 3; e < 22; ++e) {
      t *= (u + ql + 1.0L) * (u + ql) * kInvPairs.v[e] * r;
      term[e] = t * kBernoulli[e];
      if (std::fabs(term[e]) < tau) break;
      sum += term[e];
      u += 2.0L;
    }
  }
  const long double lead = 0.5L / y;
  return q == 0 ? sum + lead : sum + (lead + 1.0L / ql);
}

// The kernel.  n >= 0, m >= 1, and n + m - 1 must fit in a 32-bit signed
// integer (the callers in psi.h ensure it).  Real is the element type of ans: double, or long
// double to keep the scaled values of high orders, which can lie below the
// double range although psi^(k) = k! W does not.  With order0 false and
// n = 0, m >= 2, ans[0] is left to the caller on the asymptotic path (psi.h
// takes digamma.h's value there), sparing the order-0 completion; the
// other orders are unchanged.
template <typename Real>
inline Status dpsifn(double x, int n, int m, Real *ans, bool order0 = true) {
  if (x < 0) return Status::negative_x;

  // Special points.
  if (x == 0) {
    for (int j = 0; j < m; ++j) ans[j] = HUGE_VAL;
    return Status::ok;
  }
  if (!(x <= DBL_MAX)) {  // +Inf or NaN
    if (std::isinf(x)) {  // W(k, x) -> 0 for k >= 1; W(0, x) = -psi(x) -> -Inf
      for (int j = 0; j < m; ++j) ans[j] = 0.0;
      if (n == 0) ans[0] = -HUGE_VAL;
    } else {
      for (int j = 0; j < m; ++j) ans[j] = x;
    }
    return Status::ok;
  }

  // Tiny argument: the leading term alone.
  if (x < kRelPrec) {
    long double t = inv_power(x, n + 1);
    ans[0] = static_cast<Real>(t);
    for (int j = 1; j < m; ++j) {
      t /= x;
      ans[j] = static_cast<Real>(t);
    }
    return Status::ok;
  }

  const std::int64_t q = static_cast<std::int64_t>(n) + m - 1;

  const Path path = choose_path(x, n, q);
  if (path.series) {  // direct series
    const int cs = path.terms;
    long double term[15], z[15];
    long double t = inv_power(x, n + 1);
    long double sum = t;
    long double zi = x;
    for (int i = 0; i < cs; ++i) {
      zi += 1.0L;
      z[i] = zi;
      term[i] = inv_power(zi, n + 1);
      sum += term[i];
    }
    ans[0] = static_cast<Real>(sum);
    for (int j = 1; j < m; ++j) {
      t /= x;
      sum = t;
      const long double tau = t * kSeriesTol;
      for (int i = 0; i < cs; ++i) {
        term[i] /= z[i];
        sum += term[i];
        if (term[i] < tau) break;
      }
      ans[j] = static_cast<Real>(sum);
    }
    return Status::ok;
  }

  // Asymptotic path.
  const double s = path.shift, y = x + s;
  if (s > kNmax) return Status::nmax;
  const int ns = static_cast<int>(s);

  // The stopping tolerance from the double y; the values from the exact
  // shifted point x + s.
  const double tau_a = kRelPrec * (0.5 / y);
  const long double yl = static_cast<long double>(x) + s;
  const long double h = 0.5L / yl;
  const long double r = 1.0L / (yl * yl);
  const long double rh = 0.5L * r;

  // y^-q, carried downward by multiplication with y.
  long double p = inv_power(yl, q);
  bool p_lost = p < kLdTiny;
  long double lny = 0.0L;
  bool have_lny = false;
  auto log_y = [&]() {  // ln of the exact y: log of the double, corrected
    if (!have_lny) {
      lny = static_cast<long double>(log_of(y)) +
            static_cast<double>(yl - static_cast<long double>(y)) / y;
      have_lny = true;
    }
    return lny;
  };

  // Top order: expansion.
  long double term[22];
  long double sum = top_expansion(q, yl, tau_a, term) * p;

  // Top order: recurrence down to x.  Shift term i belongs to
  // z_i = (s - i) + x, i = 1..s; the ones with the largest z may fall
  // below the long double range and are then formed again later.
  long double shift[kNmax], z[kNmax];
  int lost = 0;  // shift terms 1..lost (largest z) are below range
  if (ns != 0) {
    for (int i = 0; i < ns; ++i) {
      z[i] = static_cast<long double>(ns - 1 - i) + x;
      shift[i] = inv_power(z[i], q + 1);
    }
    for (int i = 0; i < ns; ++i) {
      if (shift[i] < kLdTiny) lost = i + 1;
      sum += shift[i];
    }
  }

  // Order-0 completion: 1/(x+i) from the term nearest y down to 1/x.
  auto finish_order0 = [&](long double acc) {
    for (int i = ns - 1; i >= 0; --i) acc += 1.0L / (static_cast<long double>(i) + x);
    return static_cast<Real>(acc - log_y());
  };

  // Order 0 as the top order (n = 0, m = 1) is complete once -ln y is taken.
  ans[m - 1] = static_cast<Real>(q == 0 ? sum - log_y() : sum);
  if (m == 1) return Status::ok;

  double lnz_lost = lost ? log_of(static_cast<double>(z[lost - 1])) : 0.0;
  const std::int64_t last = n == 0 && !order0 ? 1 : n;
  for (std::int64_t k = q - 1; k >= last; --k) {
    const long double kl = static_cast<long double>(k);
    p *= yl;
    if (p_lost && static_cast<double>(k) * static_cast<double>(log_y()) < kLogTiny) {
      p = k == 0 ? 1.0L : inv_power(yl, k);
      p_lost = false;
    }
    long double lead = h;
    if (k != 0) lead += recip(k);
    sum = (kl + 1.0L) * rh * kBernoulli[2];
    if (!(std::fabs(sum) < tau_a)) {
      std::int64_t u = k + 4;
      for (int e = 3; e < 22; ++e) {
        term[e] = term[e] * (kl + 1.0L) * recip(u);
        if (std::fabs(term[e]) < tau_a) break;
        sum += term[e];
        u += 2;
      }
    }
    sum = (sum + lead) * p;
    if (ns != 0) {
      if (k == 0) {
        ans[0] = finish_order0(sum);
        return Status::ok;
      }
      if (lost == 0) {
        for (int i = 0; i < ns; ++i) {
          shift[i] *= z[i];
          sum += shift[i];
        }
      } else {
        for (int i = 0; i < ns; ++i) shift[i] *= z[i];
        while (lost > 0 && static_cast<double>(k + 1) * lnz_lost < kLogTiny) {
          shift[lost - 1] = inv_power(z[lost - 1], k + 1);
          --lost;
          if (lost) lnz_lost = log_of(static_cast<double>(z[lost - 1]));
        }
        for (int i = 0; i < ns; ++i) sum += shift[i];
      }
    }
    if (k == 0) {
      ans[0] = static_cast<Real>(sum - log_y());
      return Status::ok;
    }
    ans[k - n] = static_cast<Real>(sum);
  }
  return Status::ok;
}

}  // namespace detail
}  // namespace psi
}  // namespace vxmex

#endif
