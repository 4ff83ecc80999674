// psi'(x), the trigamma function, for one finite x > 0.
//
// - x >= 10: (1 + 1/(2x) + sum_{k=1..11} B_2k / x^2k) / x; the first
//   omitted term is below 2^-62 psi'(x); 1/x as its rounded value and the
//   rest (Dekker's product), so that only the last addition rounds at the
//   magnitude of the result.
// - 2 <= x < 10: the 36 fitted polynomials P(x - c) of digamma.h's
//   layout, the constant term as two doubles.
// - 0 < x < 2: H(t) = psi'(1 + t) in sixteen fitted pieces, t = x - 1 for
//   x >= 1, and t = x below 1, where psi'(x) = H(x) + 1/x^2 (two positive
//   terms; 1/x^2 and the sum in long double, rounded once).
// The pieces are of degree 10 (psi/make_tables.py; relative fit error
// below 1.5e-19).  Measured against mpmath at 60 digits
// (bench/psi/accuracy.py, 10^5 random points per range): within 0.72 ulp.
#ifndef VXMEX_PSI_TRIGAMMA_H
#define VXMEX_PSI_TRIGAMMA_H

#include "dpsifn.h"
#include "pieces.h"
#include "tables.h"

namespace vxmex {
namespace psi {
namespace detail {

// psi'(x) below 10 from the piece's value h: below 1, h + 1/x^2 in long
// double (whose range holds x^2 and 1/x^2 for every double x), rounded
// once.
inline double trigamma_piece_finish(double x, double h) {
  const long double xl = x;
  // Chosen by masks, not a branch (mixed data would mispredict).
  return select(x < 1.0, static_cast<double>(h + 1.0L / (xl * xl)), h);
}

inline double trigamma_of(double x) {
  if (x >= kAsymptoticFrom) {
    const double iy = 1.0 / x, r = iy * iy;
    const double s = r * poly11(kBernoulli + 2, r);  // B2, B4, ..., B22
    return iy + (reciprocal_rest(x, iy) + iy * (0.5 * iy + s));
  }
  return trigamma_piece_finish(x, piece_value(kTrigammaPieces, x).value);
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
