// The fitted pieces of digamma.h and trigamma.h: which piece a point
// falls in, and the polynomial of a piece (tables.h).
#ifndef VXMEX_PSI_PIECES_H
#define VXMEX_PSI_PIECES_H

#include <cstdint>
#include <cstring>

#include "tables.h"

namespace vxmex {
namespace psi {
namespace detail {

// Above this the asymptotic expansions take over from the pieces.
constexpr double kAsymptoticFrom = 10.0;

// Sum of c[k] r^k, k < 11 (Estrin's scheme: short dependency chains, so
// that the evaluations of neighbouring points overlap).
inline double poly11(const double *c, double r) {
  const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
  const double p01 = c[0] + r * c[1], p23 = c[2] + r * c[3], p45 = c[4] + r * c[5];
  const double p67 = c[6] + r * c[7], p89 = c[8] + r * c[9];
  return ((p01 + r2 * p23) + r4 * (p45 + r2 * p67)) + r8 * (p89 + r2 * c[10]);
}

// The piece of t in [0, 1), by 1/4.
inline int t_piece(double t) { return static_cast<int>(t * 4.0); }

// Sum of c[k] u^k, k <= kPieceDegree = 14: c[0] + u (c[1] + u T) with the
// tail T in Estrin's scheme, so that only the last two steps round at the
// magnitude of the result.
inline double piece_poly(const double *c, double u) {
  const double u2 = u * u, u4 = u2 * u2, u8 = u4 * u4;
  const double p23 = c[2] + u * c[3], p45 = c[4] + u * c[5], p67 = c[6] + u * c[7];
  const double p89 = c[8] + u * c[9], p1011 = c[10] + u * c[11], p1213 = c[12] + u * c[13];
  const double tail = ((p23 + u2 * p45) + u4 * (p67 + u2 * p89)) +
                      u8 * ((p1011 + u2 * p1213) + u4 * c[14]);
  return c[0] + u * (c[1] + u * tail);
}

// a where the condition holds, else b, by bit masks: no branch for data
// that would mispredict one.
inline int select(bool c, int a, int b) { return b ^ ((a ^ b) & -static_cast<int>(c)); }
inline double select(bool c, double a, double b) {
  std::uint64_t ua, ub;
  std::memcpy(&ua, &a, sizeof ua);
  std::memcpy(&ub, &b, sizeof ub);
  const std::uint64_t u = ub ^ ((ua ^ ub) & (std::uint64_t{0} - static_cast<std::uint64_t>(c)));
  double r;
  std::memcpy(&r, &u, sizeof r);
  return r;
}

// Where 0 < x < 10 falls: the piece j and its argument t (x below 1,
// x - 1 below 2, else x); without branches.
struct PiecePoint {
  int j;
  double t;
};

inline PiecePoint piece_point(double x) {
  const double t = select(x >= 1.0 && x < 2.0, x - 1.0, x);
  const int jx = select(x < 4.0, 4 + static_cast<int>((x - 2.0) * 2.0),
                        select(x < 8.0, 8 + static_cast<int>(x - 4.0), 12));
  return PiecePoint{select(x < 2.0, t_piece(t), jx), t};
}

// The piece of x, its argument, and the piece's polynomial there.
struct PieceValue {
  int j;
  double t, value;
};

inline PieceValue piece_value(const Piece *pieces, double x) {
  const PiecePoint p = piece_point(x);
  return PieceValue{p.j, p.t, piece_poly(pieces[p.j].c, p.t - pieces[p.j].centre)};
}

}  // namespace detail
}  // namespace psi
}  // namespace vxmex

#endif
