// Two points at once with SSE2 where both lie on the asymptotic path of
// digamma.h or trigamma.h (10 <= x <= DBL_MAX), or both in their fitted
// pieces (0 < x < 10): the same operations in the same order as the
// one-point code, on both halves of a register, so the results have the
// same bits.  Digamma's pieces take four points at once, in two registers
// side by side.  Without SSE2, one point after the other.
#ifndef VXMEX_PSI_PAIRS_H
#define VXMEX_PSI_PAIRS_H

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "digamma.h"
#include "log.h"
#include "pieces.h"
#include "tables.h"
#include "trigamma.h"

namespace vxmex {
namespace psi {
namespace detail {

#if defined(__SSE2__)

// Takes the eleven coefficients c[0] to c[10] and groups them exactly as poly11 does.
// Floating-point addition is not associative, so a regrouping here alone would change last bits
// against the one-point code. c[10] has no partner and enters with r^10.
inline __m128d poly11_pair(const double *c, __m128d r) {
  auto k = [](double v) { return _mm_set1_pd(v); };
  auto mad = [&](int i, __m128d u) { return _mm_add_pd(k(c[i]), _mm_mul_pd(u, k(c[i + 1]))); };
  const __m128d r2 = _mm_mul_pd(r, r), r4 = _mm_mul_pd(r2, r2), r8 = _mm_mul_pd(r4, r4);
  const __m128d p01 = mad(0, r), p23 = mad(2, r), p45 = mad(4, r), p67 = mad(6, r), p89 = mad(8, r);
  const __m128d lo = _mm_add_pd(_mm_add_pd(p01, _mm_mul_pd(r2, p23)),
                                _mm_mul_pd(r4, _mm_add_pd(p45, _mm_mul_pd(r2, p67))));
  return _mm_add_pd(lo, _mm_mul_pd(r8, _mm_add_pd(p89, _mm_mul_pd(r2, k(c[10])))));
}

// log_split of both halves.
inline void log_split_pair(__m128d x, __m128d *head, __m128d *tail) {
  const __m128i bits = _mm_castpd_si128(x);
  const __m128i frac = _mm_and_si128(bits, _mm_set1_epi64x(0x000fffffffffffffll));
  const __m128i rounded = _mm_add_epi64(frac, _mm_set1_epi64x(1ll << 44));
  const __m128i jv = _mm_srli_epi64(rounded, 45);
  const int j0 = _mm_cvtsi128_si32(jv), j1 = _mm_cvtsi128_si32(_mm_srli_si128(jv, 8));
  // The exponent as a double: 2^52 + biased exponent, less 2^52 + 1023.
  const __m128i eb = _mm_or_si128(_mm_srli_epi64(bits, 52), _mm_set1_epi64x(0x4330000000000000ll));
  const __m128d e = _mm_sub_pd(_mm_castsi128_pd(eb), _mm_set1_pd(4503599627371519.0));
  const __m128d m = _mm_castsi128_pd(_mm_or_si128(frac, _mm_set1_epi64x(0x3ff0000000000000ll)));
  // c = 1 + j/128 from the bits: the rounded fraction cut to 7 bits, plus
  // the exponent of 1 (a carry out of the fraction makes it 2, j = 128).
  const __m128i cut = _mm_and_si128(rounded, _mm_set1_epi64x(~((1ll << 45) - 1)));
  const __m128d c = _mm_castsi128_pd(_mm_add_epi64(cut, _mm_set1_epi64x(0x3ff0000000000000ll)));
  const __m128d r = _mm_mul_pd(_mm_sub_pd(m, c), _mm_set_pd(kLogInverse[j1], kLogInverse[j0]));
  const __m128d r2 = _mm_mul_pd(r, r);
  auto k = [](double v) { return _mm_set1_pd(v); };
  auto mad = [](__m128d a, __m128d u, __m128d b) { return _mm_add_pd(a, _mm_mul_pd(u, b)); };
  const __m128d q = mad(mad(k(-0.5), r, k(1.0 / 3)), r2,
                        mad(mad(k(-0.25), r, k(0.2)), r2, mad(k(-1.0 / 6), r, k(1.0 / 7))));
  const __m128d p = _mm_mul_pd(r2, q);
  const __m128d a = _mm_mul_pd(e, k(kLn2[0]));
  const __m128d b = _mm_set_pd(kLogTable[j1][0], kLogTable[j0][0]);
  const __m128d h = _mm_add_pd(a, b);
  const __m128d bb = _mm_sub_pd(h, a);
  const __m128d err = _mm_add_pd(_mm_sub_pd(a, _mm_sub_pd(h, bb)), _mm_sub_pd(b, bb));
  const __m128d lo = _mm_add_pd(_mm_mul_pd(e, k(kLn2[1])), _mm_set_pd(kLogTable[j1][1], kLogTable[j0][1]));
  *head = h;
  *tail = _mm_add_pd(_mm_add_pd(err, lo), _mm_add_pd(r, p));
}

VXMEX_PSI_INLINE void digamma_pair(const double *x, double *out) {
  const __m128d v = _mm_loadu_pd(x);
  const __m128d iy = _mm_div_pd(_mm_set1_pd(1.0), v), r = _mm_mul_pd(iy, iy);
  const __m128d s = _mm_mul_pd(r, poly11_pair(kAsymptotic, r));
  __m128d head, tail;
  log_split_pair(v, &head, &tail);
  const __m128d corr = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.5), iy), s);
  _mm_storeu_pd(out, _mm_add_pd(head, _mm_sub_pd(tail, corr)));
}

// 1/v - iy for iy = 1/v rounded, as reciprocal_rest.
inline __m128d reciprocal_rest_pair(__m128d v, __m128d iy) {
  const __m128d split = _mm_set1_pd(134217729.0);
  const __m128d p = _mm_mul_pd(v, iy);
  const __m128d cv = _mm_mul_pd(split, v), vh = _mm_sub_pd(cv, _mm_sub_pd(cv, v)), vl = _mm_sub_pd(v, vh);
  const __m128d ci = _mm_mul_pd(split, iy), ih = _mm_sub_pd(ci, _mm_sub_pd(ci, iy)), il = _mm_sub_pd(iy, ih);
  const __m128d e = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_sub_pd(_mm_mul_pd(vh, ih), p), _mm_mul_pd(vh, il)),
                                          _mm_mul_pd(vl, ih)),
                               _mm_mul_pd(vl, il));
  const __m128d rest = _mm_mul_pd(_mm_sub_pd(_mm_sub_pd(_mm_set1_pd(1.0), p), e), iy);
  return _mm_and_pd(_mm_cmplt_pd(v, _mm_set1_pd(0x1p900)), rest);
}

VXMEX_PSI_INLINE void trigamma_pair(const double *x, double *out) {
  const __m128d v = _mm_loadu_pd(x);
  const __m128d iy = _mm_div_pd(_mm_set1_pd(1.0), v), r = _mm_mul_pd(iy, iy);
  const __m128d s = _mm_mul_pd(r, poly11_pair(kBernoulli + 2, r));
  const __m128d t = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.5), iy), s);
  _mm_storeu_pd(out, _mm_add_pd(iy, _mm_add_pd(reciprocal_rest_pair(v, iy), _mm_mul_pd(iy, t))));
}

// The polynomials of the pieces of two points 0 < x < 10 (piece_value),
// each half with its own piece's coefficients.
inline __m128d piece_poly_pair(const Piece *pieces, const double *x, PiecePoint *p0, PiecePoint *p1) {
  *p0 = piece_point(x[0]);
  *p1 = piece_point(x[1]);
  const Piece &a = pieces[p0->j], &b = pieces[p1->j];
  const __m128d u = _mm_sub_pd(_mm_set_pd(p1->t, p0->t), _mm_set_pd(b.centre, a.centre));
  return piece_poly(u, [&](int i) { return _mm_set_pd(b.c[i], a.c[i]); }, _mm_set_pd(b.c0_lo, a.c0_lo));
}

// Where the condition holds, a, else b (all bits of each half of mask set
// or clear).
inline __m128d select_pair(__m128d mask, __m128d a, __m128d b) {
  // _mm_andnot_pd complements its first argument, so the mask must come first.
  return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

// Two registers of two, taken as one value of four points: the same steps
// on each half, and the two registers' steps interleaved, so that the
// long chains of four points' polynomials overlap (a sixth faster than
// pairs one after the other).
struct Quad {
  __m128d a, b;
};
VXMEX_PSI_INLINE Quad operator+(Quad x, Quad y) { return Quad{_mm_add_pd(x.a, y.a), _mm_add_pd(x.b, y.b)}; }
VXMEX_PSI_INLINE Quad operator*(Quad x, Quad y) { return Quad{_mm_mul_pd(x.a, y.a), _mm_mul_pd(x.b, y.b)}; }

// The extras (piece_extras) of two points at p0 and p1, and their tails,
// then each point's finish in long double.
VXMEX_PSI_INLINE void digamma_pieces_finish_pair(const double *x, const PiecePoint &p0, const PiecePoint &p1,
                                                 __m128d tails, double *out) {
  double tail[2];
  _mm_storeu_pd(tail, tails);
  const __m128d v = _mm_loadu_pd(x), one = _mm_set1_pd(1.0);
  const __m128d d = _mm_sub_pd(_mm_set_pd(p1.t, p0.t), _mm_set1_pd(kRootT[0]));
  const __m128d nb = _mm_set1_pd(-kRootT[1]);
  const __m128d h = _mm_add_pd(d, nb), bb = _mm_sub_pd(h, d);
  const __m128d e = _mm_sub_pd(_mm_add_pd(_mm_sub_pd(d, _mm_sub_pd(h, bb)), _mm_sub_pd(nb, bb)),
                               _mm_set1_pd(kRootT[2]));
  auto in_root = [](const PiecePoint &p) { return -static_cast<long long>(root_piece(p.j)); };
  const __m128d root = _mm_castsi128_pd(_mm_set_epi64x(in_root(p1), in_root(p0)));
  double fh[2], fl[2], px[2];
  _mm_storeu_pd(fh, select_pair(root, h, one));
  _mm_storeu_pd(fl, _mm_and_pd(root, e));
  _mm_storeu_pd(px, select_pair(_mm_cmplt_pd(v, one), v, _mm_set1_pd(HUGE_VAL)));
  out[0] = digamma_piece_finish(p0, tail[0], PieceExtras{fh[0], fl[0], px[0]});
  out[1] = digamma_piece_finish(p1, tail[1], PieceExtras{fh[1], fl[1], px[1]});
}

// digamma_of of four points 0 < x < 10: the double tails in a Quad, the
// rest of each as digamma_of does it.
VXMEX_PSI_INLINE void digamma_pieces_quad(const double *x, double *out) {
  const PiecePoint p[4] = {piece_point(x[0]), piece_point(x[1]), piece_point(x[2]), piece_point(x[3])};
  const DigammaPiece *q[4] = {&kPieces[p[0].j], &kPieces[p[1].j], &kPieces[p[2].j], &kPieces[p[3].j]};
  const Quad u{_mm_sub_pd(_mm_set_pd(p[1].t, p[0].t), _mm_set_pd(q[1]->centre, q[0]->centre)),
               _mm_sub_pd(_mm_set_pd(p[3].t, p[2].t), _mm_set_pd(q[3]->centre, q[2]->centre))};
  const Quad tail = digamma_tail(u, [&](int k) {
    return Quad{_mm_set_pd(q[1]->c[k], q[0]->c[k]), _mm_set_pd(q[3]->c[k], q[2]->c[k])};
  });
  digamma_pieces_finish_pair(x, p[0], p[1], tail.a, out);
  digamma_pieces_finish_pair(x + 2, p[2], p[3], tail.b, out + 2);
}

VXMEX_PSI_INLINE void trigamma_pieces_pair(const double *x, double *out) {
  PiecePoint p0, p1;
  double h[2];
  _mm_storeu_pd(h, piece_poly_pair(kTrigammaPieces, x, &p0, &p1));
  out[0] = trigamma_piece_finish(x[0], h[0]);
  out[1] = trigamma_piece_finish(x[1], h[1]);
}

#else

VXMEX_PSI_INLINE void digamma_pair(const double *x, double *out) {
  out[0] = digamma_of(x[0]);
  out[1] = digamma_of(x[1]);
}

VXMEX_PSI_INLINE void trigamma_pair(const double *x, double *out) {
  out[0] = trigamma_of(x[0]);
  out[1] = trigamma_of(x[1]);
}

VXMEX_PSI_INLINE void digamma_pieces_quad(const double *x, double *out) {
  for (int i = 0; i < 4; ++i) out[i] = digamma_of(x[i]);
}
VXMEX_PSI_INLINE void trigamma_pieces_pair(const double *x, double *out) { trigamma_pair(x, out); }

#endif

}  // namespace detail
}  // namespace psi
}  // namespace vxmex

#endif
