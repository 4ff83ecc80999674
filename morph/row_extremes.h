// Row extremes: dst[i] = start[i] folded with the terms of sources
// 0 .. n-1, in order, for i in [lo, hi).  A term is w[t] * src[t][i] for a
// weighted fold (the general path) or src[t][i] for a plain extreme (the
// flat paths).  One tile loop per instruction set does both: 16 voxels in
// four AVX registers or 8 in four SSE2 registers, then single vectors, then
// scalars, so the running values stay in registers across all the terms.
// dst may be start or a source at the same offset (each voxel is read
// before it is written).
#ifndef VXMEX_MORPH_ROW_EXTREMES_H
#define VXMEX_MORPH_ROW_EXTREMES_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "steps.h"

namespace vxmex::morph::detail {

// Where a pass's last step puts its results: through the cache, or past it
// (non-temporal stores, AVX only; elsewhere through the cache) for a large
// output that is written once and not read again soon: a line then costs
// one write to memory instead of a read and a write.
enum class Store { cached, streamed };

// The doubles from p to the next 32-byte boundary, at most n: the scalar
// lead of a streamed loop (p itself is 8-byte aligned, as doubles are).
inline index_t lead_to_32(const double *p, index_t n) {
  const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
  return std::min<index_t>(n, index_t((32 - (a & 31)) & 31) / index_t(sizeof(double)));
}

template <class Op, bool Weighted>
inline void tile_scalar(double *dst, const double *start, const double *const *src,
                        const double *w, int n, index_t lo, index_t hi) {
  for (index_t i = lo; i < hi; ++i) {
    double o = start[i];
    for (int t = 0; t < n; ++t) o = Op::step(o, Weighted ? w[t] * src[t][i] : src[t][i]);
    dst[i] = o;
  }
}

#if defined(__SSE2__)
template <class Op, bool Weighted>
inline void tile_sse2(double *dst, const double *start, const double *const *src,
                      const double *w, int n, index_t lo, index_t hi) {
  // Term t at p = src[t] + i.
  auto term = [&](int t, const double *p) {
    const __m128d x = _mm_loadu_pd(p);
    if constexpr (Weighted) return _mm_mul_pd(_mm_set1_pd(w[t]), x);
    return x;
  };
  index_t i = lo;
  for (; i + 8 <= hi; i += 8) {
    __m128d a0 = _mm_loadu_pd(start + i), a1 = _mm_loadu_pd(start + i + 2);
    __m128d a2 = _mm_loadu_pd(start + i + 4), a3 = _mm_loadu_pd(start + i + 6);
    for (int t = 0; t < n; ++t) {
      const double *p = src[t] + i;
      a0 = Op::step(a0, term(t, p));
      a1 = Op::step(a1, term(t, p + 2));
      a2 = Op::step(a2, term(t, p + 4));
      a3 = Op::step(a3, term(t, p + 6));
    }
    _mm_storeu_pd(dst + i, a0);
    _mm_storeu_pd(dst + i + 2, a1);
    _mm_storeu_pd(dst + i + 4, a2);
    _mm_storeu_pd(dst + i + 6, a3);
  }
  for (; i + 2 <= hi; i += 2) {
    __m128d a = _mm_loadu_pd(start + i);
    for (int t = 0; t < n; ++t) a = Op::step(a, term(t, src[t] + i));
    _mm_storeu_pd(dst + i, a);
  }
  tile_scalar<Op, Weighted>(dst, start, src, w, n, i, hi);
}
#endif

#if VXMEX_HAVE_AVX
template <bool Stream>
VXMEX_TARGET_AVX inline void avx_store(double *p, __m256d v) {
  if constexpr (Stream)
    _mm256_stream_pd(p, v);
  else
    _mm256_storeu_pd(p, v);
}

// Term t at p, as in tile_sse2 (a function, not a lambda: clang does not
// give a lambda its caller's target).
template <bool Weighted>
VXMEX_TARGET_AVX inline __m256d avx_term(const double *w, int t, const double *p) {
  const __m256d x = _mm256_loadu_pd(p);
  if constexpr (Weighted) return _mm256_mul_pd(_mm256_set1_pd(w[t]), x);
  return x;
}

// Streamed: dst's stores past the cache (Store::streamed).
template <class Op, bool Weighted, bool Stream = false>
VXMEX_TARGET_AVX void tile_avx(double *dst, const double *start, const double *const *src,
                               const double *w, int n, index_t lo, index_t hi) {
  index_t i = lo;
  if constexpr (Stream) {
    i = lo + lead_to_32(dst + lo, hi - lo);
    tile_scalar<Op, Weighted>(dst, start, src, w, n, lo, i);
  }
  for (; i + 16 <= hi; i += 16) {
    __m256d a0 = _mm256_loadu_pd(start + i), a1 = _mm256_loadu_pd(start + i + 4);
    __m256d a2 = _mm256_loadu_pd(start + i + 8), a3 = _mm256_loadu_pd(start + i + 12);
    for (int t = 0; t < n; ++t) {
      const double *p = src[t] + i;
      a0 = avx_step(Op(), a0, avx_term<Weighted>(w, t, p));
      a1 = avx_step(Op(), a1, avx_term<Weighted>(w, t, p + 4));
      a2 = avx_step(Op(), a2, avx_term<Weighted>(w, t, p + 8));
      a3 = avx_step(Op(), a3, avx_term<Weighted>(w, t, p + 12));
    }
    avx_store<Stream>(dst + i, a0);
    avx_store<Stream>(dst + i + 4, a1);
    avx_store<Stream>(dst + i + 8, a2);
    avx_store<Stream>(dst + i + 12, a3);
  }
  for (; i + 4 <= hi; i += 4) {
    __m256d a = _mm256_loadu_pd(start + i);
    for (int t = 0; t < n; ++t) a = avx_step(Op(), a, avx_term<Weighted>(w, t, src[t] + i));
    avx_store<Stream>(dst + i, a);
  }
  if constexpr (Stream) _mm_sfence();
  _mm256_zeroupper();
  tile_scalar<Op, Weighted>(dst, start, src, w, n, i, hi);
}
#endif

template <class Op, bool Weighted>
void tile(double *dst, const double *start, const double *const *src, const double *w, int n,
          index_t lo, index_t hi, Isa isa) {
  switch (isa) {
#if VXMEX_HAVE_AVX
    case Isa::avx:
      tile_avx<Op, Weighted>(dst, start, src, w, n, lo, hi);
      break;
#endif
#if defined(__SSE2__)
    case Isa::sse2:
      tile_sse2<Op, Weighted>(dst, start, src, w, n, lo, hi);
      break;
#endif
    default:
      tile_scalar<Op, Weighted>(dst, start, src, w, n, lo, hi);
  }
}

// From i to n: q = step(p[i], x[i]), p[i] = q, dst[i] = step(s[i], q): a
// running extreme extended by one row and taken with another, in one pass
// instead of two.  dst may be s.
template <class Op>
inline void extend_scalar(double *dst, const double *s, double *p, const double *x, index_t i,
                          index_t n) {
  for (; i < n; ++i) {
    const double q = Op::step(p[i], x[i]);
    p[i] = q;
    dst[i] = Op::step(s[i], q);
  }
}

#if VXMEX_HAVE_AVX
template <class Op, bool Stream>
VXMEX_TARGET_AVX void extend_avx(double *dst, const double *s, double *p, const double *x,
                                 index_t n) {
  index_t i = Stream ? lead_to_32(dst, n) : 0;
  extend_scalar<Op>(dst, s, p, x, 0, i);
  for (; i + 8 <= n; i += 8) {
    const __m256d q0 = avx_step(Op(), _mm256_loadu_pd(p + i), _mm256_loadu_pd(x + i));
    const __m256d q1 = avx_step(Op(), _mm256_loadu_pd(p + i + 4), _mm256_loadu_pd(x + i + 4));
    _mm256_storeu_pd(p + i, q0);
    _mm256_storeu_pd(p + i + 4, q1);
    avx_store<Stream>(dst + i, avx_step(Op(), _mm256_loadu_pd(s + i), q0));
    avx_store<Stream>(dst + i + 4, avx_step(Op(), _mm256_loadu_pd(s + i + 4), q1));
  }
  if constexpr (Stream) _mm_sfence();
  _mm256_zeroupper();
  extend_scalar<Op>(dst, s, p, x, i, n);
}
#endif

#if VXMEX_HAVE_AVX
// extend_and_take of four rows in turn, x[q] and s[q] for q = 0 .. 3, in
// one pass, the running extreme kept in registers between them: nine loads
// and five stores per vector instead of twelve and eight.
template <class Op>
VXMEX_TARGET_AVX void extend4_avx(double *const dst[4], const double *const s[4], double *p,
                                  const double *const x[4], index_t n) {
  index_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256d q = _mm256_loadu_pd(p + i);
    for (int k = 0; k < 4; ++k) {
      q = avx_step(Op(), q, _mm256_loadu_pd(x[k] + i));
      _mm256_storeu_pd(dst[k] + i, avx_step(Op(), _mm256_loadu_pd(s[k] + i), q));
    }
    _mm256_storeu_pd(p + i, q);
  }
  _mm256_zeroupper();
  for (int k = 0; k < 4; ++k) extend_scalar<Op>(dst[k], s[k], p, x[k], i, n);
}
#endif

template <class Op>
void extend_and_take(double *dst, const double *s, double *p, const double *x, index_t n,
                     Isa isa, Store store = Store::cached) {
#if VXMEX_HAVE_AVX
  if (isa == Isa::avx)
    return store == Store::streamed ? extend_avx<Op, true>(dst, s, p, x, n)
                                    : extend_avx<Op, false>(dst, s, p, x, n);
#else
  (void)store;
#endif
  index_t i = 0;
#if defined(__SSE2__)
  if (isa != Isa::scalar)
    for (; i + 4 <= n; i += 4) {
      const __m128d q0 = Op::step(_mm_loadu_pd(p + i), _mm_loadu_pd(x + i));
      const __m128d q1 = Op::step(_mm_loadu_pd(p + i + 2), _mm_loadu_pd(x + i + 2));
      _mm_storeu_pd(p + i, q0);
      _mm_storeu_pd(p + i + 2, q1);
      _mm_storeu_pd(dst + i, Op::step(_mm_loadu_pd(s + i), q0));
      _mm_storeu_pd(dst + i + 2, Op::step(_mm_loadu_pd(s + i + 2), q1));
    }
#endif
  extend_scalar<Op>(dst, s, p, x, i, n);
}

// out[i] folded with w[t] * src[t][i], t = 0 .. n-1, for i in [lo, hi).
template <class Op>
void fold_rows(double *out, const double *const *src, const double *w, int n, index_t lo,
               index_t hi, Isa isa) {
  tile<Op, true>(out, out, src, w, n, lo, hi, isa);
}

// dst[i] = extreme of src[0][i], ..., src[ns - 1][i] for i in [0, n).
template <class Op>
void extreme_rows(double *dst, const double *const *src, int ns, index_t n, Isa isa) {
  if (ns == 1) {
    if (dst != src[0]) std::memcpy(dst, src[0], sizeof(double) * std::size_t(n));
    return;
  }
  tile<Op, false>(dst, src[0], src + 1, nullptr, ns - 1, 0, n, isa);
}

// dst[i] = step(a[i], b[i]) for i in [0, n), or a copy of a where b is null.
template <class Op>
void take(double *dst, const double *a, const double *b, index_t n, Isa isa,
          Store store = Store::cached) {
#if VXMEX_HAVE_AVX
  if (isa == Isa::avx && store == Store::streamed)
    return tile_avx<Op, false, true>(dst, a, &b, nullptr, b ? 1 : 0, 0, n);
#else
  (void)store;
#endif
  const double *src[2] = {a, b};
  extreme_rows<Op>(dst, src, b ? 2 : 1, n, isa);
}

}  // namespace vxmex::morph::detail

#endif
