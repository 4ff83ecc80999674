// psi(x), the digamma function, for one finite x > 0, correctly rounded at
// almost every point.
//
// - x >= 10: ln x - 1/(2x) - sum_{k=1..11} B_2k / (2k x^2k); the first
//   omitted term is below 2^-63 psi(x), ln x comes as head and tail
//   (log.h), and the corrections are added to the tail.
// - 2 <= x < 10: 36 fitted polynomials P(x - c) ([2,4) by 1/8, [4,8) by
//   1/4, [8,10) by 1/2).
// - 0 < x < 2: G(t) = psi(1 + t), t = x - 1 for x >= 1 (exact) and t = x
//   below 1, where psi(x) = G(x) - 1/x.  G is fitted in sixteen pieces of
//   width 1/16, those of [1/4, 3/4) around the root t0 = x0 - 1 as
//   (t - t0) R(t - c), with t0 held as three doubles, so that the result
//   stays relatively accurate where psi crosses zero at x0 = 1.4616...:
//   t - t0 is formed exactly in long double there, at every double t.
// The pieces are found by one table lookup (pieces.h) and are of degree 12
// (psi/make_tables.py; relative fit error below 9.3e-24, 2^-76): the terms
// of degree 3 and up in double, the leading three, the root's factor and
// the pole term in long double (the x87 format, on i386 and x86-64 alike),
// rounded to double once.
// Measured against mpmath at 60 digits (bench/psi/accuracy.py, 10^5
// random points per range): at most 0.52 ulp; correctly rounded at
// 99.97 % of the points log-uniform on [2^-30, 2^30] and 99.97 % of those
// uniform on x0 +- 0.5, the misses within 0.51 ulp below 10 (the largest
// errors come from the asymptotic sum just above 10).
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
  const PiecePoint p = piece_point(x);
  const DigammaPiece &q = kPieces[p.j];
  return digamma_piece_finish(p, digamma_tail(p.t - q.centre, [&](int i) { return q.c[i]; }),
                              piece_extras(p, x));
}

}  // namespace detail
}  // namespace psi
}  // namespace vxmex

#endif
