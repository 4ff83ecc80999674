// psi'(x), the trigamma function, for one finite x > 0.
//
// - x >= 10: (1 + 1/(2x) + sum_{k=1..11} B_2k / x^2k) / x; the first
//   omitted term is below 2^-62 psi'(x).
// - 2 <= x < 10: the nine fitted polynomials P(x - c) of digamma.h's
//   layout.
// - 0 < x < 2: H(t) = psi'(1 + t) in four fitted pieces, t = x - 1 for
//   x >= 1, and t = x below 1, where psi'(x) = H(x) + 1/x^2 (two positive
//   terms).
// The pieces come from psi/make_tables.py (relative fit error below
// 4e-18).  Measured error against 40-digit values (psi_accuracy): within
// 1.8 ulps.
#ifndef VXMEX_PSI_TRIGAMMA_H
#define VXMEX_PSI_TRIGAMMA_H

#include "dpsifn.h"
#include "pieces.h"
#include "tables.h"

namespace vxmex {
namespace psi {
namespace detail {

inline double trigamma_of(double x) {
  if (x >= kAsymptoticFrom) {
    const double iy = 1.0 / x, r = iy * iy;
    const double s = r * poly11(kBernoulli + 2, r);  // B2, B4, ..., B22
    return iy + iy * (0.5 * iy + s);
  }
  const double h = piece_value(kTrigammaPieces, x).value;
  if (x >= 1.0) return h;
  // 1/x^2, without a subnormal x * x below 2^-500.
  return h + (x < 0x1p-500 ? (1.0 / x) / x : 1.0 / (x * x));
}

// psi'(x) for x >= 0 or NaN: +Inf at 0, +0 at +Inf.
inline double trigamma_at(double x) {
  if (!(x > 0 && x <= DBL_MAX)) return x == 0 ? HUGE_VAL : (x > 0 ? 0.0 : x);
  return trigamma_of(x);
}

}  // namespace detail
}  // namespace psi
}  // namespace vxmex

#endif
