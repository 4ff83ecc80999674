// unscale: polygamma values from the scaled values W(k, x) of dpsifn,
// psi^(k)(x) = (-1)^(k+1) k! W(k, x).
//
// The factors of the orders k0 ... k0+m-1 follow the recurrence
// f(k0) = (-1)^(k0+1) k0!, f(k+1) = -(k+1) f(k), one multiplication per
// order.  They are carried in long double (the 80-bit x87 format on x86)
// with a separate binary exponent, so k! neither overflows (in double it
// does from order 171 on, in long double from 1755 on) nor loses more than
// a few units of its 64-bit significand; each product with W is rounded
// once to double.
#ifndef VXMEX_PSI_UNSCALE_H
#define VXMEX_PSI_UNSCALE_H

#include <cmath>
#include <cstdint>

#include "../kernel/types.h"

namespace vxmex {
namespace psi {
namespace detail {

// Above this magnitude a factor moves its bulk into the separate exponent.
constexpr long double kFactorRenormAbove = 0x1p8000L;
// A factor whose separate exponent is below this bound is folded back into
// the long double, where it stays finite (the long double exponent reaches
// 16383; the significand part after renormalising is below 2^8000).
constexpr std::int64_t kFactorFoldBelow = 16300 - 8000;

struct Factor {
  long double mant;  // the factor is mant * 2^exp
  std::int64_t exp;  // 0 while the factor lies inside the long double range
};

inline void unscale_factors(index_t k0, index_t m, Factor *f) {
  long double v = -1.0L;
  std::int64_t e = 0;
  auto step = [&](index_t by) {  // multiply by -by
    v *= -static_cast<long double>(by);
    if (std::fabs(v) > kFactorRenormAbove) {
      int de = 0;
      v = frexpl(v, &de);
      e += de;
    }
  };
  for (index_t j = 1; j <= k0; ++j) step(j);
  for (index_t i = 0; i < m; ++i) {
    if (e < kFactorFoldBelow) {
      f[i] = Factor{ldexpl(v, static_cast<int>(e)), 0};  // exact, and finite
    } else {
      f[i] = Factor{v, e};
    }
    step(k0 + i + 1);
  }
}

// One point's scaled values w (m orders) into polygamma values.
inline void unscale(const Factor *f, index_t m, const long double *w, double *out) {
  for (index_t i = 0; i < m; ++i) {
    const long double prod = f[i].mant * w[i];
    out[i] = static_cast<double>(f[i].exp == 0 ? prod : ldexpl(prod, static_cast<int>(f[i].exp)));
  }
}

}  // namespace detail
}  // namespace psi
}  // namespace vxmex

#endif
