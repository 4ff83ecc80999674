// psi(x), the digamma function, for one finite x > 0.
//
// - x >= 10: ln x - 1/(2x) - sum_{k=1..11} B_2k / (2k x^2k); the first
//   omitted term is below 2^-63 psi(x).
// - 2 <= x < 10: nine fitted polynomials P(x - c) ([2,4) by 1/2, [4,8) by
//   1, [8,10)).
// - 0 < x < 2: G(t) = psi(1 + t), t = x - 1 for x >= 1 (exact) and t = x
//   below 1, where psi(x) = G(x) - 1/x.  G is fitted in four pieces of
//   width 1/4, the two around the root t0 = x0 - 1 as (t - t0) R(t - c),
//   with t0 held as two doubles, so that the result stays relatively
//   accurate where psi crosses zero at x0 = 1.4616...: t - t0 is formed
//   exactly there.
// The pieces come from psi/make_tables.py (relative fit error below
// 4e-19).  Measured error against 40-digit values (tests/psi, psi_accuracy):
// at most 2 ulps, the root included.
#ifndef VXMEX_PSI_DIGAMMA_H
#define VXMEX_PSI_DIGAMMA_H

#include "log.h"
#include "pieces.h"
#include "tables.h"

namespace vxmex {
namespace psi {
namespace detail {

inline double digamma_of(double x) {
  if (x >= kAsymptoticFrom) {
    const double iy = 1.0 / x, r = iy * iy;
    const double s = r * poly11(kAsymptotic, r);
    const Split l = log_split(x);
    return l.head + (l.tail - (0.5 * iy + s));
  }
  // Branch-free below 10 (mixed data would mispredict); the factor is
  // exactly 1 outside the root's pieces, the pole term exactly 0 from 1 on.
  const PieceValue v = piece_value(kPieces, x);
  const double f = select(v.j == 1 || v.j == 2, (v.t - kRootT[0]) - kRootT[1], 1.0);
  const double pole = select(x < 1.0, 1.0 / x, 0.0);
  return f * v.value - pole;
}

}  // namespace detail
}  // namespace psi
}  // namespace vxmex

#endif
