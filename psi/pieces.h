// The fitted pieces of digamma.h and trigamma.h: which piece a point
// falls in, and the polynomial of a piece (tables.h).  Long double is the
// 80-bit x87 format on x86 (i386 and x86-64 alike).
#ifndef VXMEX_PSI_PIECES_H
#define VXMEX_PSI_PIECES_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "tables.h"

// What a group of points computes is forced inline into the loop of
// each_point (psi.h), whatever the optimisation level: called, the steps
// cost about a sixth more per point (the points pass through memory, and
// the loop's state is spilled around each call).
#define VXMEX_PSI_INLINE inline __attribute__((always_inline))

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

// Sum of c(i) u^i, i = lo ... lo + N - 1, by Estrin's scheme: the lower
// terms plus u^h times the upper ones, h the largest power of two below N;
// pw[j] = u^(2^j).  V is double or a register of two (SSE2 operators), and
// each half of a register takes the same steps as one double.
template <int N, class V, class C>
VXMEX_PSI_INLINE V estrin(const V *pw, const C &c, int lo) {
  if constexpr (N == 1) {
    return c(lo);
  } else {
    constexpr int h = N > 8 ? 8 : (N > 4 ? 4 : (N > 2 ? 2 : 1));
    constexpr int j = h == 8 ? 3 : (h == 4 ? 2 : (h == 2 ? 1 : 0));
    static_assert(N <= 16, "up to 16 terms");
    return estrin<h>(pw, c, lo) + pw[j] * estrin<N - h>(pw, c, lo + h);
  }
}

constexpr int kTailTerms = kDigammaDegree + 1 - kLdTerms;

// pw[j] = u^(2^j), j < 4.
template <class V>
VXMEX_PSI_INLINE void powers(V u, V *pw) {
  pw[0] = u;
  for (int j = 1; j < 4; ++j) pw[j] = pw[j - 1] * pw[j - 1];
}

// The double tail of a digamma piece at u: sum of c(i) u^i, i < kTailTerms.
template <class V, class C>
VXMEX_PSI_INLINE V digamma_tail(V u, const C &c) {
  V pw[4];
  powers(u, pw);
  return estrin<kTailTerms>(pw, c, 0);
}

// Sum of c(k) u^k, k <= kPieceDegree, with c(0) + c0_lo the constant term:
// c(0) + (c0_lo + u (c(1) + u T)) with the tail T in Estrin's scheme, so
// that only the last step rounds at the magnitude of the result.
template <class V, class C>
inline V piece_poly(V u, const C &c, V c0_lo) {
  V pw[4];
  powers(u, pw);
  return c(0) + (c0_lo + u * (c(1) + u * estrin<kPieceDegree - 1>(pw, c, 2)));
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
// x - 1 below 2, else x), from i = floor(kPieceBy x) by a table (the
// pieces' edges are multiples of 1/kPieceBy), without branches.
struct PiecePoint {
  int j;
  double t;
};

inline PiecePoint piece_point(double x) {
  const int i = static_cast<int>(x * kPieceBy);  // exact: kPieceBy is a power of two
  return PiecePoint{kPieceOf[i], x - select(i / kPieceBy == 1, 1.0, 0.0)};
}

inline bool root_piece(int j) { return (j >= kRootPieces[0]) & (j < kRootPieces[1]); }

// The piece of x, its argument, and the piece's polynomial there.
struct PieceValue {
  int j;
  double t, value;
};

inline PieceValue piece_value(const Piece *pieces, double x) {
  const PiecePoint p = piece_point(x);
  const Piece &q = pieces[p.j];
  return PieceValue{p.j, p.t, piece_poly(p.t - q.centre, [&](int i) { return q.c[i]; }, q.c0_lo)};
}

// 1/x - iy for iy = 1/x rounded: (1 - x iy) iy, with x iy exact (Dekker's
// product, the steps of two_prod), for x below 2^900; 0 beyond, where the
// split would overflow and the rest lies far below the ulp of iy.
inline double reciprocal_rest(double x, double iy) {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  const double p = x * iy;
  const double cx = kSplit * x, xh = cx - (cx - x), xl = x - xh;
  const double ci = kSplit * iy, ih = ci - (ci - iy), il = iy - ih;
  const double e = (((xh * ih - p) + xh * il) + xl * ih) + xl * il;
  return select(x < 0x1p900, ((1.0 - p) - e) * iy, 0.0);
}

// What a digamma piece needs besides its tail, as doubles (the pairs of
// pairs.h form them two at a time): its factor as head and rest, t - t0
// in the root's pieces and 1 elsewhere, and the point of its pole term 1/x,
// x below 1 and +Inf from 1 on (whose 1/x is 0).
struct PieceExtras {
  double f_hi, f_lo, pole_x;
};

inline PieceExtras piece_extras(PiecePoint p, double x) {
  // t - t0: t - kRootT[0] is exact; less kRootT[1] as a two-sum, its rest
  // less kRootT[2].
  const double d = p.t - kRootT[0], b = -kRootT[1];
  const double h = d + b, bb = h - d;
  const double e = ((d - (h - bb)) + (b - bb)) - kRootT[2];
  const bool root = root_piece(p.j);
  return PieceExtras{select(root, h, 1.0), select(root, e, 0.0), select(x < 1.0, x, HUGE_VAL)};
}

// psi(x) for 0 < x < 10 at the point p of x, given the double tail
// digamma_tail at t - centre of its piece and its extras: the leading
// kLdTerms terms in long double at u = t - centre (formed in long double:
// below 1 t is x, and t - centre is not exact in double), times the factor
// (t - t0 or 1), less the pole term (1/x or 0), each in long double, and
// one rounding to double.  No branches: the choices were made on the
// doubles of the extras (compilers branch on long double conditionals, and
// mixed data would mispredict).
inline double digamma_piece_finish(PiecePoint p, double tail, const PieceExtras &e) {
  static_assert(kLdTerms == 3, "three leading terms");
  const DigammaPiece &q = kPieces[p.j];
  const long double u = static_cast<long double>(p.t) - q.centre;
  // (L0 + u L1) + u^2 (L2 + u tail): two steps fewer in a row than Horner's.
  auto lead = [&](int i) { return static_cast<long double>(q.lead[2 * i]) + q.lead[2 * i + 1]; };
  const long double v = (lead(0) + u * lead(1)) + (u * u) * (lead(2) + u * tail);
  const long double factor = static_cast<long double>(e.f_hi) + e.f_lo;
  return static_cast<double>(v * factor - 1.0L / e.pole_x);
}

}  // namespace detail
}  // namespace psi
}  // namespace vxmex

#endif
