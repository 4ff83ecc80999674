// Two points at once with SSE2 where both lie on the asymptotic path of
// digamma.h or trigamma.h (10 <= x <= DBL_MAX): the same operations in the
// same order as the one-point code, on both halves of a register, so the
// results have the same bits.  Without SSE2, one point after the other.
#ifndef VXMEX_PSI_PAIRS_H
#define VXMEX_PSI_PAIRS_H

#include <cfloat>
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

inline bool both_asymptotic(double a, double b) {
  return a >= kAsymptoticFrom && b >= kAsymptoticFrom && a <= DBL_MAX && b <= DBL_MAX;
}

#if defined(__SSE2__)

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
  const __m128i jv = _mm_srli_epi64(_mm_add_epi64(frac, _mm_set1_epi64x(1ll << 44)), 45);
  const int j0 = _mm_cvtsi128_si32(jv), j1 = _mm_cvtsi128_si32(_mm_srli_si128(jv, 8));
  // The exponent as a double: 2^52 + biased exponent, less 2^52 + 1023.
  const __m128i eb = _mm_or_si128(_mm_srli_epi64(bits, 52), _mm_set1_epi64x(0x4330000000000000ll));
  const __m128d e = _mm_sub_pd(_mm_castsi128_pd(eb), _mm_set1_pd(4503599627371519.0));
  const __m128d m = _mm_castsi128_pd(_mm_or_si128(frac, _mm_set1_epi64x(0x3ff0000000000000ll)));
  const __m128d c = _mm_set_pd(1.0 + j1 * 0x1p-7, 1.0 + j0 * 0x1p-7);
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

inline void digamma_pair(const double *x, double *out) {
  const __m128d v = _mm_loadu_pd(x);
  const __m128d iy = _mm_div_pd(_mm_set1_pd(1.0), v), r = _mm_mul_pd(iy, iy);
  const __m128d s = _mm_mul_pd(r, poly11_pair(kAsymptotic, r));
  __m128d head, tail;
  log_split_pair(v, &head, &tail);
  const __m128d corr = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.5), iy), s);
  _mm_storeu_pd(out, _mm_add_pd(head, _mm_sub_pd(tail, corr)));
}

inline void trigamma_pair(const double *x, double *out) {
  const __m128d v = _mm_loadu_pd(x);
  const __m128d iy = _mm_div_pd(_mm_set1_pd(1.0), v), r = _mm_mul_pd(iy, iy);
  const __m128d s = _mm_mul_pd(r, poly11_pair(kBernoulli + 2, r));
  const __m128d t = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.5), iy), s);
  _mm_storeu_pd(out, _mm_add_pd(iy, _mm_mul_pd(iy, t)));
}

#else

inline void digamma_pair(const double *x, double *out) {
  out[0] = digamma_of(x[0]);
  out[1] = digamma_of(x[1]);
}

inline void trigamma_pair(const double *x, double *out) {
  out[0] = trigamma_of(x[0]);
  out[1] = trigamma_of(x[1]);
}

#endif

}  // namespace detail
}  // namespace psi
}  // namespace vxmex

#endif
