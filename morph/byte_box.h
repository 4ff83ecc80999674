// A small flat box in the plane on bytes (uint8_t and bool images), two
// output rows at a time, 32 bytes a step on AVX2 and 16 on SSE2.
//
// For the box [ax, bx] x [ay, by] (both sides at most kShortSide, no
// third-axis extent), output rows j and j + 1 share the image rows
// [j + 1 + ay, j + by]: their extreme is taken once, in registers, four
// vectors at a time, and each of the two rows adds the row that only it
// reads, so a pair of rows costs ly row steps instead of 2 (ly - 1).  The
// two vertical extremes go into two padded rows (the identity on either
// side, in the first cache level), and each output vector is the extreme
// of lx unaligned loads from its row, lx a constant of the loop.  Every
// step is an exact maximum or minimum of bytes, so any order gives the
// fold's bits.  (ly + 1) / 2 + lx loads and two stores per vector of
// output (8 for 5 x 5), where the box by rows and windows (flat_box.h)
// takes about 11 loads and 3 stores per vector of half the width.  A large
// output goes past the cache (Store::streamed), which saves the read of
// each line before it is written (measured on 4096^2, one thread, 5 x 5:
// 2.5 times as fast as the box by rows and windows on SSE2).
//
// The loops are written once on GCC vector types of W bytes (no
// intrinsics but the SSE2 streaming store), inlined into one function
// compiled for AVX2 (W = 32) and one for the SSE2 baseline (W = 16); the
// AVX2 one only runs where the processor has AVX2 (do_it.h's table gives
// a byte path Isa::avx only there).  Builds without SSE2 (ARM) leave this
// path out.
#ifndef VXMEX_MORPH_BYTE_BOX_H
#define VXMEX_MORPH_BYTE_BOX_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "first_axis.h"
#include "flat_kernel.h"
#include "parts.h"
#include "row_extremes.h"
#include "steps.h"

namespace vxmex::morph::detail {

// Whether the processor has AVX2, which the byte paths on Isa::avx need.
inline bool has_avx2() {
#if VXMEX_HAVE_AVX
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

#if defined(__SSE2__) && defined(__GNUC__)
#define VXMEX_BYTE_BOX 1

// What one pass over a pair of output rows reads and writes.
struct BytePair {
  const std::uint8_t *c[kShortSide];   // the rows both output rows read
  const std::uint8_t *e0[kShortSide];  // the rows only the first reads
  const std::uint8_t *e1[kShortSide];  // the rows only the second reads
  int nc, n0, n1;
  std::uint8_t *v0, *v1;  // the padded rows of their vertical extremes
  std::uint8_t *o0, *o1;  // the output rows; o1 null: one row
  index_t nx, ax, bx;
  bool stream;  // o0, o1 past the cache
};

#define VXMEX_BYTE_INLINE inline __attribute__((always_inline))

template <int W>
struct Bytes {
  typedef std::uint8_t V __attribute__((vector_size(W)));
  // The same at any address, for loads and stores.
  typedef std::uint8_t U __attribute__((vector_size(W), aligned(1), may_alias));
  typedef std::uint8_t H __attribute__((vector_size(16)));
  typedef std::uint8_t HU __attribute__((vector_size(16), may_alias));
  // By reference throughout: these are inlined into functions compiled
  // for the registers of W, and a vector passed by value to a function
  // compiled without them would change the calling convention.
  static VXMEX_BYTE_INLINE void load(V &v, const std::uint8_t *p) {
    v = *reinterpret_cast<const U *>(p);
  }
  static VXMEX_BYTE_INLINE void store(std::uint8_t *p, const V &v) {
    *reinterpret_cast<U *>(p) = v;
  }
  // Past the cache; p on a 16-byte boundary.
  static VXMEX_BYTE_INLINE void stream(std::uint8_t *p, const V &v) {
    if constexpr (W == 16) {
      _mm_stream_si128(reinterpret_cast<__m128i *>(p), (__m128i)v);
    } else {
      const H lo = reinterpret_cast<const HU *>(&v)[0], hi = reinterpret_cast<const HU *>(&v)[1];
      _mm_stream_si128(reinterpret_cast<__m128i *>(p), (__m128i)lo);
      _mm_stream_si128(reinterpret_cast<__m128i *>(p + 16), (__m128i)hi);
    }
  }
  // o = step(o, the W bytes at p).
  template <bool D>
  static VXMEX_BYTE_INLINE void take(V &o, const std::uint8_t *p) {
    V x;
    load(x, p);
    if constexpr (D)
      o = o > x ? o : x;
    else
      o = o > x ? x : o;
  }
};

// The vertical extremes of a pair at offsets [i, i + U W) into p.v0 and
// p.v1: the shared rows, then each row's own, U vectors at a time so that
// the loop over the rows is shared by U chains.
template <class B, bool D, int U>
VXMEX_BYTE_INLINE void pair_column(const BytePair &p, index_t i) {
  constexpr index_t W = index_t(sizeof(typename B::V));
  typename B::V a[std::size_t(U)], b[std::size_t(U)];
  if (p.nc == 0) {  // ly is 1: one row each
    for (int u = 0; u < U; ++u) B::load(a[u], p.e0[0] + i + u * W);
    for (int u = 0; u < U; ++u) B::store(p.v0 + i + u * W, a[u]);
    if (!p.o1) return;
    for (int u = 0; u < U; ++u) B::load(b[u], p.e1[0] + i + u * W);
    for (int u = 0; u < U; ++u) B::store(p.v1 + i + u * W, b[u]);
    return;
  }
  for (int u = 0; u < U; ++u) B::load(a[u], p.c[0] + i + u * W);
  for (int t = 1; t < p.nc; ++t)
    for (int u = 0; u < U; ++u) B::template take<D>(a[u], p.c[t] + i + u * W);
  for (int u = 0; u < U; ++u) b[u] = a[u];
  for (int t = 0; t < p.n0; ++t)
    for (int u = 0; u < U; ++u) B::template take<D>(a[u], p.e0[t] + i + u * W);
  for (int u = 0; u < U; ++u) B::store(p.v0 + i + u * W, a[u]);
  if (!p.o1) return;
  for (int t = 0; t < p.n1; ++t)
    for (int u = 0; u < U; ++u) B::template take<D>(b[u], p.e1[t] + i + u * W);
  for (int u = 0; u < U; ++u) B::store(p.v1 + i + u * W, b[u]);
}

// o[i] = the extreme of the padded row t over [i + ax, i + ax + L), i in
// [0, nx), nx >= W; L a constant, so that the loads are unrolled.  The
// last vector overlaps the one before it where nx is not a multiple of W
// (its values are the same either time).  Streamed (o on a 16-byte
// boundary, nx whole vectors: no line takes both kinds of store), past
// the cache.
template <class B, bool D, int L>
VXMEX_BYTE_INLINE void window_at(typename B::V &x, const std::uint8_t *t) {
  B::load(x, t);
  for (int s = 1; s < L; ++s) B::template take<D>(x, t + s);
}

template <class B, bool D, int L>
VXMEX_BYTE_INLINE void windows_of(std::uint8_t *o, const std::uint8_t *t, index_t ax, index_t nx,
                                  bool stream) {
  constexpr index_t W = index_t(sizeof(typename B::V));
  t += ax;
  typename B::V x;
  index_t i = 0;
  if (stream) {
    for (; i + W <= nx; i += W) {
      window_at<B, D, L>(x, t + i);
      B::stream(o + i, x);
    }
  } else {
    for (; i + W <= nx; i += W) {
      window_at<B, D, L>(x, t + i);
      B::store(o + i, x);
    }
  }
  if (i < nx) {
    window_at<B, D, L>(x, t + (nx - W));
    B::store(o + nx - W, x);
  }
}

template <class B, bool D>
VXMEX_BYTE_INLINE void windows_any(std::uint8_t *o, const std::uint8_t *t, const BytePair &p) {
  switch (p.bx - p.ax + 1) {
    case 1: return windows_of<B, D, 1>(o, t, p.ax, p.nx, p.stream);
    case 2: return windows_of<B, D, 2>(o, t, p.ax, p.nx, p.stream);
    case 3: return windows_of<B, D, 3>(o, t, p.ax, p.nx, p.stream);
    case 4: return windows_of<B, D, 4>(o, t, p.ax, p.nx, p.stream);
    case 5: return windows_of<B, D, 5>(o, t, p.ax, p.nx, p.stream);
    case 6: return windows_of<B, D, 6>(o, t, p.ax, p.nx, p.stream);
    case 7: return windows_of<B, D, 7>(o, t, p.ax, p.nx, p.stream);
    default: return windows_of<B, D, 8>(o, t, p.ax, p.nx, p.stream);
  }
}

// A pair of output rows, W bytes a step; nx >= W.
template <int W, bool D>
VXMEX_BYTE_INLINE void byte_pair(const BytePair &p) {
  using B = Bytes<W>;
  index_t i = 0;
  for (; i + 4 * W <= p.nx; i += 4 * W) pair_column<B, D, 4>(p, i);
  for (; i + W <= p.nx; i += W) pair_column<B, D, 1>(p, i);
  if (i < p.nx) pair_column<B, D, 1>(p, p.nx - W);  // overlaps: the same values again
  windows_any<B, D>(p.o0, p.v0, p);
  if (p.o1) windows_any<B, D>(p.o1, p.v1, p);
}

template <bool D>
__attribute__((noinline)) void byte_pair_sse2(const BytePair &p) {
  byte_pair<16, D>(p);
}

#if VXMEX_HAVE_AVX
template <bool D>
__attribute__((noinline, target("avx2"))) void byte_pair_avx2(const BytePair &p) {
  byte_pair<32, D>(p);
  _mm256_zeroupper();
}
#endif

#undef VXMEX_BYTE_INLINE

// The same for rows shorter than a vector, a byte at a time.
template <class Op>
void byte_pair_short(const BytePair &p) {
  for (int r = 0; r < (p.o1 ? 2 : 1); ++r) {
    const std::uint8_t *const *e = r ? p.e1 : p.e0;
    const int ne = r ? p.n1 : p.n0;
    std::uint8_t *v = r ? p.v1 : p.v0, *o = r ? p.o1 : p.o0;
    for (index_t i = 0; i < p.nx; ++i) {
      std::uint8_t x = p.nc ? p.c[0][i] : e[0][i];
      for (int t = 1; t < p.nc; ++t) x = Op::step(x, p.c[t][i]);
      for (int t = p.nc ? 0 : 1; t < ne; ++t) x = Op::step(x, e[t][i]);
      v[i] = x;
    }
    for (index_t i = 0; i < p.nx; ++i) {
      std::uint8_t x = v[i + p.ax];
      for (index_t s = p.ax + 1; s <= p.bx; ++s) x = Op::step(x, v[i + s]);
      o[i] = x;
    }
  }
}

template <class Op>
struct ByteBox {
  static_assert(std::is_same<typename Op::value, std::uint8_t>::value, "bytes only");
  // Pad of a row, before and after: more than the reach of a short side,
  // and whole cache lines.
  static constexpr index_t kPad = 64;

  // Whether it takes the box: a vector path, both in-plane sides short,
  // no third-axis extent.
  static bool takes(const Box &bx) {
    return Op::isa != Isa::scalar && bx.az == 0 && bx.bz == 0 && !long_side(bx.ax, bx.bx) &&
           !long_side(bx.ay, bx.by);
  }
  // Scratch: two padded rows.
  static std::size_t scratch_items(Triple d) { return 2 * std::size_t(d.nx + 2 * kPad); }

  // A part (parts.h) of the output; mem holds scratch_items(d).  False
  // when part.stop says so.
  static bool rows(const std::uint8_t *img, Triple d, const Box &bx, std::uint8_t *out,
                   std::uint8_t *mem, const Part &part, Store store) {
    const index_t nx = d.nx, ny = d.ny, plane = nx * ny;
    BytePair p;
    p.v0 = mem + kPad;
    p.v1 = p.v0 + nx + 2 * kPad;
    for (std::uint8_t *v : {p.v0, p.v1}) {
      std::memset(v - kPad, Op::identity(), std::size_t(kPad));
      std::memset(v + nx, Op::identity(), std::size_t(kPad));
    }
    p.nx = nx;
    p.ax = bx.ax;
    p.bx = bx.bx;
    // Past the cache only where every store is a whole vector on its
    // boundary (rows of whole vectors from a 16-byte boundary), so that no
    // line takes both kinds of store: such a line costs more than the read
    // that streaming saves (measured on 3800^2, 5 x 5: 40 % slower).
    p.stream = store == Store::streamed && (reinterpret_cast<std::uintptr_t>(out) & 15) == 0 &&
               nx % 32 == 0;
    Pace pace(part.stop);
    bool done = true;
    for (index_t k = part.k0; k < part.k1 && done; ++k) {
      const std::uint8_t *src = img + plane * k;
      for (index_t j = part.j0; j < part.j1; j += 2) {
        if (pace(kFlatSteps * 2 * nx)) {
          done = false;
          break;
        }
        const bool two = j + 1 < part.j1;
        // Rows of j: [lo0, hi0]; of j + 1: [lo1, hi1]; shared: [lo1, hi0].
        const index_t lo0 = clamp(j + bx.ay, 0, ny - 1), hi0 = clamp(j + bx.by, 0, ny - 1);
        const index_t lo1 = two ? clamp(j + 1 + bx.ay, 0, ny - 1) : lo0;
        const index_t hi1 = two ? clamp(j + 1 + bx.by, 0, ny - 1) : hi0;
        p.nc = p.n0 = p.n1 = 0;
        for (index_t y = lo1; y <= hi0; ++y) p.c[p.nc++] = src + nx * y;
        for (index_t y = lo0; y < lo1; ++y) p.e0[p.n0++] = src + nx * y;
        for (index_t y = hi0 + 1; y <= hi1; ++y) p.e1[p.n1++] = src + nx * y;
        p.o0 = out + nx * (j + ny * k);
        p.o1 = two ? p.o0 + nx : nullptr;
        pair(p, nx);
      }
    }
    if (p.stream) _mm_sfence();
    return done;
  }

 private:
  static void pair(const BytePair &p, index_t nx) {
#if VXMEX_HAVE_AVX
    if constexpr (Op::isa == Isa::avx)
      if (nx >= 32) return byte_pair_avx2<Op::dilate>(p);
#endif
    if (nx >= 16) return byte_pair_sse2<Op::dilate>(p);
    byte_pair_short<Op>(p);
  }
};

#else
#define VXMEX_BYTE_BOX 0
#endif

}  // namespace vxmex::morph::detail

#endif
