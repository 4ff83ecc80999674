// Row extremes: dst[i] = start[i] folded with the terms of sources
// 0 .. n-1, in order, for i in [lo, hi).  A term is w[t] * src[t][i] for a
// weighted fold (the general path) or src[t][i] for a plain extreme (the
// flat paths).  One tile loop per instruction set does both for every
// element type: four AVX registers (16 doubles, 32 floats) or four SSE2
// registers (8 doubles, 16 floats, 64 bytes), then single vectors, then
// scalars, so the running values stay in registers across all the terms.
// The instruction set is that of the path's row loops (Op::rows, steps.h).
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

// The items from p to the next 32-byte boundary, at most n: the scalar
// lead of a streamed loop (p itself is aligned to its type).
template <class T>
inline index_t lead_to_32(const T *p, index_t n) {
  const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
  return std::min<index_t>(n, index_t((32 - (a & 31)) & 31) / index_t(sizeof(T)));
}

template <class Op, bool Weighted, class T>
inline void tile_scalar(T *dst, const T *start, const T *const *src, const T *w, int n,
                        index_t lo, index_t hi) {
  for (index_t i = lo; i < hi; ++i) {
    T o = start[i];
    for (int t = 0; t < n; ++t) o = Op::step(o, Weighted ? Op::product(w[t], src[t][i]) : src[t][i]);
    dst[i] = o;
  }
}

#if defined(__SSE2__)
template <class Op, bool Weighted, class T>
inline void tile_sse2(T *dst, const T *start, const T *const *src, const T *w, int n, index_t lo,
                      index_t hi) {
  using R = V128<T>;
  using V = typename R::V;
  constexpr index_t L = R::lanes;
  auto step = [](V o, V p) { return R::template step<Op::dilate>(o, p); };
  // Term t at p = src[t] + i.
  auto term = [&](int t, const T *p) {
    const V x = R::load(p);
    if constexpr (Weighted) return R::mul(R::set1(w[t]), x);
    return x;
  };
  index_t i = lo;
  for (; i + 4 * L <= hi; i += 4 * L) {
    V a0 = R::load(start + i), a1 = R::load(start + i + L);
    V a2 = R::load(start + i + 2 * L), a3 = R::load(start + i + 3 * L);
    for (int t = 0; t < n; ++t) {
      const T *p = src[t] + i;
      a0 = step(a0, term(t, p));
      a1 = step(a1, term(t, p + L));
      a2 = step(a2, term(t, p + 2 * L));
      a3 = step(a3, term(t, p + 3 * L));
    }
    R::store(dst + i, a0);
    R::store(dst + i + L, a1);
    R::store(dst + i + 2 * L, a2);
    R::store(dst + i + 3 * L, a3);
  }
  for (; i + L <= hi; i += L) {
    V a = R::load(start + i);
    for (int t = 0; t < n; ++t) a = step(a, term(t, src[t] + i));
    R::store(dst + i, a);
  }
  tile_scalar<Op, Weighted>(dst, start, src, w, n, i, hi);
}
#endif

#if VXMEX_HAVE_AVX
template <bool Stream, class T, class V>
VXMEX_TARGET_AVX inline void avx_store(T *p, V v) {
  if constexpr (Stream)
    V256<T>::stream(p, v);
  else
    V256<T>::store(p, v);
}

// Term t at p, as in tile_sse2 (a function, not a lambda: clang does not
// give a lambda its caller's target).
template <bool Weighted, class T>
VXMEX_TARGET_AVX inline typename V256<T>::V avx_term(const T *w, int t, const T *p) {
  using R = V256<T>;
  const typename R::V x = R::load(p);
  if constexpr (Weighted) return R::mul(R::set1(w[t]), x);
  return x;
}

// Streamed: dst's stores past the cache (Store::streamed).  The function
// starts on a cache line, so that its loop of 16 voxels lies alike in
// every build (measured on 256^3, one thread: the weighted erosion of 5^3
// 1 to 3 % faster than where it fell at 48 bytes into a line).
template <class Op, bool Weighted, bool Stream = false, class T>
VXMEX_TARGET_AVX __attribute__((aligned(64))) void tile_avx(T *dst, const T *start, const T *const *src, const T *w, int n,
                               index_t lo, index_t hi) {
  using R = V256<T>;
  using V = typename R::V;
  constexpr index_t L = R::lanes;
  index_t i = lo;
  if constexpr (Stream) {
    i = lo + lead_to_32(dst + lo, hi - lo);
    tile_scalar<Op, Weighted>(dst, start, src, w, n, lo, i);
  }
  for (; i + 4 * L <= hi; i += 4 * L) {
    V a0 = R::load(start + i), a1 = R::load(start + i + L);
    V a2 = R::load(start + i + 2 * L), a3 = R::load(start + i + 3 * L);
    for (int t = 0; t < n; ++t) {
      const T *p = src[t] + i;
      a0 = avx_step(Op(), a0, avx_term<Weighted>(w, t, p));
      a1 = avx_step(Op(), a1, avx_term<Weighted>(w, t, p + L));
      a2 = avx_step(Op(), a2, avx_term<Weighted>(w, t, p + 2 * L));
      a3 = avx_step(Op(), a3, avx_term<Weighted>(w, t, p + 3 * L));
    }
    avx_store<Stream>(dst + i, a0);
    avx_store<Stream>(dst + i + L, a1);
    avx_store<Stream>(dst + i + 2 * L, a2);
    avx_store<Stream>(dst + i + 3 * L, a3);
  }
  for (; i + L <= hi; i += L) {
    V a = R::load(start + i);
    for (int t = 0; t < n; ++t) a = avx_step(Op(), a, avx_term<Weighted>(w, t, src[t] + i));
    avx_store<Stream>(dst + i, a);
  }
  if constexpr (Stream) _mm_sfence();
  _mm256_zeroupper();
  tile_scalar<Op, Weighted>(dst, start, src, w, n, i, hi);
}
#endif

template <class Op, bool Weighted, class T>
void tile(T *dst, const T *start, const T *const *src, const T *w, int n, index_t lo, index_t hi) {
#if VXMEX_HAVE_AVX
  if constexpr (Op::rows == Isa::avx) return tile_avx<Op, Weighted>(dst, start, src, w, n, lo, hi);
#endif
#if defined(__SSE2__)
  if constexpr (Op::rows == Isa::sse2) return tile_sse2<Op, Weighted>(dst, start, src, w, n, lo, hi);
#endif
  tile_scalar<Op, Weighted>(dst, start, src, w, n, lo, hi);
}

// From i to n: q = step(p[i], x[i]), p[i] = q, dst[i] = step(s[i], q): a
// running extreme extended by one row and taken with another, in one pass
// instead of two.  dst may be s.
template <class Op, class T>
inline void extend_scalar(T *dst, const T *s, T *p, const T *x, index_t i, index_t n) {
  for (; i < n; ++i) {
    const T q = Op::step(p[i], x[i]);
    p[i] = q;
    dst[i] = Op::step(s[i], q);
  }
}

#if VXMEX_HAVE_AVX
template <class Op, bool Stream, class T>
VXMEX_TARGET_AVX void extend_avx(T *dst, const T *s, T *p, const T *x, index_t n) {
  using R = V256<T>;
  constexpr index_t L = R::lanes;
  index_t i = Stream ? lead_to_32(dst, n) : 0;
  extend_scalar<Op>(dst, s, p, x, 0, i);
  for (; i + 2 * L <= n; i += 2 * L) {
    const auto q0 = avx_step(Op(), R::load(p + i), R::load(x + i));
    const auto q1 = avx_step(Op(), R::load(p + i + L), R::load(x + i + L));
    R::store(p + i, q0);
    R::store(p + i + L, q1);
    avx_store<Stream>(dst + i, avx_step(Op(), R::load(s + i), q0));
    avx_store<Stream>(dst + i + L, avx_step(Op(), R::load(s + i + L), q1));
  }
  if constexpr (Stream) _mm_sfence();
  _mm256_zeroupper();
  extend_scalar<Op>(dst, s, p, x, i, n);
}

// extend_and_take of four rows in turn, x[q] and s[q] for q = 0 .. 3, in
// one pass, the running extreme kept in registers between them: nine loads
// and five stores per vector instead of twelve and eight.
template <class Op, class T>
VXMEX_TARGET_AVX void extend4_avx(T *const dst[4], const T *const s[4], T *p,
                                  const T *const x[4], index_t n) {
  using R = V256<T>;
  constexpr index_t L = R::lanes;
  index_t i = 0;
  for (; i + L <= n; i += L) {
    auto q = R::load(p + i);
    for (int k = 0; k < 4; ++k) {
      q = avx_step(Op(), q, R::load(x[k] + i));
      R::store(dst[k] + i, avx_step(Op(), R::load(s[k] + i), q));
    }
    R::store(p + i, q);
  }
  _mm256_zeroupper();
  for (int k = 0; k < 4; ++k) extend_scalar<Op>(dst[k], s[k], p, x[k], i, n);
}
#endif

template <class Op, class T>
void extend_and_take(T *dst, const T *s, T *p, const T *x, index_t n,
                     Store store = Store::cached) {
#if VXMEX_HAVE_AVX
  if constexpr (Op::rows == Isa::avx)
    return store == Store::streamed ? extend_avx<Op, true>(dst, s, p, x, n)
                                    : extend_avx<Op, false>(dst, s, p, x, n);
#endif
  (void)store;
  index_t i = 0;
#if defined(__SSE2__)
  if constexpr (Op::rows == Isa::sse2) {
    using R = V128<T>;
    constexpr index_t L = R::lanes;
    auto step = [](typename R::V o, typename R::V q) { return R::template step<Op::dilate>(o, q); };
    for (; i + 2 * L <= n; i += 2 * L) {
      const auto q0 = step(R::load(p + i), R::load(x + i));
      const auto q1 = step(R::load(p + i + L), R::load(x + i + L));
      R::store(p + i, q0);
      R::store(p + i + L, q1);
      R::store(dst + i, step(R::load(s + i), q0));
      R::store(dst + i + L, step(R::load(s + i + L), q1));
    }
  }
#endif
  extend_scalar<Op>(dst, s, p, x, i, n);
}

// out[i] folded with w[t] * src[t][i], t = 0 .. n-1, for i in [lo, hi).
template <class Op, class T>
void fold_rows(T *out, const T *const *src, const T *w, int n, index_t lo, index_t hi) {
  tile<Op, true>(out, out, src, w, n, lo, hi);
}

// dst[i] = extreme of src[0][i], ..., src[ns - 1][i] for i in [0, n).
template <class Op, class T>
void extreme_rows(T *dst, const T *const *src, int ns, index_t n) {
  if (ns == 1) {
    if (dst != src[0]) std::memcpy(dst, src[0], sizeof(T) * std::size_t(n));
    return;
  }
  tile<Op, false>(dst, src[0], src + 1, static_cast<const T *>(nullptr), ns - 1, 0, n);
}

// dst = extreme of the rows row(lo) .. row(hi), 64 at a time.
template <class Op, class Row, class T>
void extreme_range(T *dst, index_t lo, index_t hi, Row row, index_t nx) {
  constexpr int kMaxSources = 64;
  const T *src[kMaxSources];
  for (index_t y = lo; y <= hi;) {
    int ns = 0;
    if (y > lo) src[ns++] = dst;
    for (; y <= hi && ns < kMaxSources; ++y) src[ns++] = row(y);
    extreme_rows<Op>(dst, src, ns, nx);
  }
}

// dst[i] = step(a[i], b[i]) for i in [0, n), or a copy of a where b is null.
template <class Op, class T>
void take(T *dst, const T *a, const T *b, index_t n, Store store = Store::cached) {
#if VXMEX_HAVE_AVX
  if constexpr (Op::rows == Isa::avx)
    if (store == Store::streamed)
      return tile_avx<Op, false, true>(dst, a, &b, static_cast<const T *>(nullptr), b ? 1 : 0, 0, n);
#endif
  (void)store;
  const T *src[2] = {a, b};
  extreme_rows<Op>(dst, src, b ? 2 : 1, n);
}

}  // namespace vxmex::morph::detail

#endif
