// Weighted dilation and erosion of a 2-D or 3-D image of doubles.
//
// Every output voxel is the fold of a fixed sequence: its own value first,
// then w * image[q] for every kernel element (l, m, n) in storage order of
// the kernel reversed to l outermost, n innermost, skipping zero weights
// and neighbours outside the image.  The anchor is (kx/2, ky/2, kz/2) and
// element (l, m, n) pairs with voxel (i + l - cx, j + m - cy, k + n - cz):
// a correlation, the kernel is not mirrored.  The fold steps are
//
//   dilation  o = (o > p) ? o : p      (x86 maxpd(o, p))
//   erosion   o = (o > p) ? p : o      (x86 minpd(p, o))
//
// so NaN and signed zeros follow from the ordered comparison: a NaN
// product wins a dilation step and loses an erosion step, and on a tie
// dilation takes the product while erosion keeps the running value.
//
// Voxels are independent, so the loops are interchanged for speed while
// every voxel still sees its own elements in kernel order:
//
//  * general path: for each image row, the applied elements whose row lies
//    inside the image are gathered in kernel order; voxels whose every
//    element falls inside the row are folded in register tiles of 8 or 16
//    (SSE2 always, AVX when the processor has it), the few border voxels
//    one by one.  Cost: voxels x applied elements, about one multiply and
//    one max per pair.
//  * flat box path: when the applied elements, together with the anchor,
//    fill a box and all weigh exactly +1, and the image holds neither NaN
//    nor -0, every product equals its neighbour and equal values have
//    equal bits, so the fold is the plain maximum (minimum) over the box
//    clipped to the image, in any order.  It is computed separably: the
//    rows of the box are first combined along the third axis, then along
//    the second, then a window runs along the first.  The image is checked
//    for NaN and -0 just before each row is first read; on the first hit
//    the output is restored from the image and the general path runs.
//    Cost: about (Lx - 1) + (Ly - 1) + (Lz - 1) max per voxel for a box
//    of Lx x Ly x Lz, plus (Ly + 1) rows of scratch.
//
// Indices are std::ptrdiff_t: 64-bit on 64-bit hosts, so images of more
// than 2^31 voxels are addressed correctly.  Nothing here prints, calls
// the host or allocates, except the flat path's row scratch, which comes
// from the allocator the caller passes in.
#ifndef VXMEX_MORPH_DO_IT_H
#define VXMEX_MORPH_DO_IT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && defined(__SSE2__)
#include <immintrin.h>
#define VX_MORPH_HAVE_AVX 1
#else
#define VX_MORPH_HAVE_AVX 0
#endif

namespace vxmorph {

using index_t = std::ptrdiff_t;

// Sizes of a 2-D or 3-D array; nz is 1 for a 2-D array.
struct Triple {
  index_t nx, ny, nz;
  index_t count() const { return nx * ny * nz; }
};

// Linear index of (i, j, k), or -1 when a subscript lies outside d.
inline index_t index_l(index_t i, index_t j, index_t k, const Triple &d) {
  if (i < 0 || j < 0 || k < 0 || i >= d.nx || j >= d.ny || k >= d.nz) return -1;
  return i + d.nx * (j + d.ny * k);
}

// Scratch for the flat path; without it only the general path runs.
struct Scratch {
  void *(*alloc)(std::size_t bytes);
  void (*release)(void *block);
};

namespace detail {

struct Dilate {
  static double step(double o, double p) { return (o > p) ? o : p; }
#if defined(__SSE2__)
  static __m128d step(__m128d o, __m128d p) { return _mm_max_pd(o, p); }
#endif
};
struct Erode {
  static double step(double o, double p) { return (o > p) ? p : o; }
#if defined(__SSE2__)
  static __m128d step(__m128d o, __m128d p) { return _mm_min_pd(p, o); }
#endif
};

// One applied kernel element as seen from a row: offset of its neighbour
// from the voxel, its shift along the first axis, its weight.
struct Elem {
  index_t off;
  index_t dx;
  double w;
};

enum class Isa { scalar, sse2, avx };

inline Isa best_isa() {
#if VX_MORPH_HAVE_AVX
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx")) return Isa::avx;
#endif
#if defined(__SSE2__)
  return Isa::sse2;
#else
  return Isa::scalar;
#endif
}

// Fold elements e[0..n) into out[i] for i in [lo, hi), where every
// element's neighbour lies inside the row.  in points at the voxel's own
// position in the image row.
template <class Op>
inline void fold_scalar(double *out, const double *in, const Elem *e, int n, index_t lo,
                        index_t hi) {
  for (index_t i = lo; i < hi; ++i) {
    double o = out[i];
    for (int t = 0; t < n; ++t) o = Op::step(o, e[t].w * in[i + e[t].off]);
    out[i] = o;
  }
}

#if defined(__SSE2__)
template <class Op>
inline void fold_sse2(double *out, const double *in, const Elem *e, int n, index_t lo,
                      index_t hi) {
  index_t i = lo;
  for (; i + 8 <= hi; i += 8) {
    __m128d a0 = _mm_loadu_pd(out + i), a1 = _mm_loadu_pd(out + i + 2);
    __m128d a2 = _mm_loadu_pd(out + i + 4), a3 = _mm_loadu_pd(out + i + 6);
    for (int t = 0; t < n; ++t) {
      const double *p = in + i + e[t].off;
      const __m128d w = _mm_set1_pd(e[t].w);
      a0 = Op::step(a0, _mm_mul_pd(w, _mm_loadu_pd(p)));
      a1 = Op::step(a1, _mm_mul_pd(w, _mm_loadu_pd(p + 2)));
      a2 = Op::step(a2, _mm_mul_pd(w, _mm_loadu_pd(p + 4)));
      a3 = Op::step(a3, _mm_mul_pd(w, _mm_loadu_pd(p + 6)));
    }
    _mm_storeu_pd(out + i, a0);
    _mm_storeu_pd(out + i + 2, a1);
    _mm_storeu_pd(out + i + 4, a2);
    _mm_storeu_pd(out + i + 6, a3);
  }
  for (; i + 2 <= hi; i += 2) {
    __m128d a = _mm_loadu_pd(out + i);
    for (int t = 0; t < n; ++t)
      a = Op::step(a, _mm_mul_pd(_mm_set1_pd(e[t].w), _mm_loadu_pd(in + i + e[t].off)));
    _mm_storeu_pd(out + i, a);
  }
  fold_scalar<Op>(out, in, e, n, i, hi);
}
#endif

#if VX_MORPH_HAVE_AVX
#pragma GCC push_options
#pragma GCC target("avx")
inline __m256d avx_step(Dilate, __m256d o, __m256d p) { return _mm256_max_pd(o, p); }
inline __m256d avx_step(Erode, __m256d o, __m256d p) { return _mm256_min_pd(p, o); }

template <class Op>
void fold_avx(double *out, const double *in, const Elem *e, int n, index_t lo, index_t hi) {
  index_t i = lo;
  for (; i + 16 <= hi; i += 16) {
    __m256d a0 = _mm256_loadu_pd(out + i), a1 = _mm256_loadu_pd(out + i + 4);
    __m256d a2 = _mm256_loadu_pd(out + i + 8), a3 = _mm256_loadu_pd(out + i + 12);
    for (int t = 0; t < n; ++t) {
      const double *p = in + i + e[t].off;
      const __m256d w = _mm256_set1_pd(e[t].w);
      a0 = avx_step(Op(), a0, _mm256_mul_pd(w, _mm256_loadu_pd(p)));
      a1 = avx_step(Op(), a1, _mm256_mul_pd(w, _mm256_loadu_pd(p + 4)));
      a2 = avx_step(Op(), a2, _mm256_mul_pd(w, _mm256_loadu_pd(p + 8)));
      a3 = avx_step(Op(), a3, _mm256_mul_pd(w, _mm256_loadu_pd(p + 12)));
    }
    _mm256_storeu_pd(out + i, a0);
    _mm256_storeu_pd(out + i + 4, a1);
    _mm256_storeu_pd(out + i + 8, a2);
    _mm256_storeu_pd(out + i + 12, a3);
  }
  for (; i + 4 <= hi; i += 4) {
    __m256d a = _mm256_loadu_pd(out + i);
    for (int t = 0; t < n; ++t)
      a = avx_step(Op(), a,
                   _mm256_mul_pd(_mm256_set1_pd(e[t].w), _mm256_loadu_pd(in + i + e[t].off)));
    _mm256_storeu_pd(out + i, a);
  }
  _mm256_zeroupper();
  fold_scalar<Op>(out, in, e, n, i, hi);
}
#pragma GCC pop_options
#endif

// Fold a chunk of elements, in order, into one output row of length nx.
template <class Op>
void fold_chunk(double *out, const double *in, index_t nx, const Elem *e, int n, Isa isa) {
  // Voxels in [lo, hi) have every neighbour of the chunk inside the row.
  index_t lo = 0, hi = nx;
  for (int t = 0; t < n; ++t) {
    if (-e[t].dx > lo) lo = -e[t].dx;
    if (nx - e[t].dx < hi) hi = nx - e[t].dx;
  }
  if (lo > nx) lo = nx;
  if (hi < lo) hi = lo;
  for (index_t i = 0; i < nx; ++i) {
    if (i == lo) i = hi;  // the interior is done below
    if (i >= nx) break;
    double o = out[i];
    for (int t = 0; t < n; ++t) {
      const index_t ii = i + e[t].dx;
      if (ii >= 0 && ii < nx) o = Op::step(o, e[t].w * in[i + e[t].off]);
    }
    out[i] = o;
  }
  switch (isa) {
#if VX_MORPH_HAVE_AVX
    case Isa::avx:
      fold_avx<Op>(out, in, e, n, lo, hi);
      break;
#endif
#if defined(__SSE2__)
    case Isa::sse2:
      fold_sse2<Op>(out, in, e, n, lo, hi);
      break;
#endif
    default:
      fold_scalar<Op>(out, in, e, n, lo, hi);
  }
}

// The general path: any weights, any image.  out holds a copy of img.
template <class Op>
void general(const double *img, Triple d, const double *ker, Triple kd, double *out, Isa isa) {
  const index_t cx = kd.nx / 2, cy = kd.ny / 2, cz = kd.nz / 2;
  // Shifts along the first axis that reach inside a row at all.
  const index_t l0 = cx - d.nx + 1 > 0 ? cx - d.nx + 1 : 0;
  const index_t l1 = cx + d.nx < kd.nx ? cx + d.nx : kd.nx;
  enum { kChunk = 256 };
  Elem e[kChunk];
  for (index_t k = 0; k < d.nz; ++k) {
    const index_t n0 = cz - k > 0 ? cz - k : 0;
    const index_t n1 = d.nz + cz - k < kd.nz ? d.nz + cz - k : kd.nz;
    for (index_t j = 0; j < d.ny; ++j) {
      const index_t m0 = cy - j > 0 ? cy - j : 0;
      const index_t m1 = d.ny + cy - j < kd.ny ? d.ny + cy - j : kd.ny;
      const index_t s0 = d.nx * (j + d.ny * k);
      double *orow = out + s0;
      const double *irow = img + s0;
      int n = 0;
      for (index_t l = l0; l < l1; ++l)
        for (index_t m = m0; m < m1; ++m)
          for (index_t q = n0; q < n1; ++q) {
            const double w = ker[l + kd.nx * (m + kd.ny * q)];
            if (w == 0) continue;
            e[n].dx = l - cx;
            e[n].off = (l - cx) + d.nx * ((m - cy) + d.ny * (q - cz));
            e[n].w = w;
            if (++n == kChunk) {
              fold_chunk<Op>(orow, irow, d.nx, e, n, isa);
              n = 0;
            }
          }
      if (n > 0) fold_chunk<Op>(orow, irow, d.nx, e, n, isa);
    }
  }
}

// ---- flat box path ------------------------------------------------------

// A box [ax, bx] x [ay, by] x [az, bz] of offsets around the voxel.
struct Box {
  index_t ax, bx, ay, by, az, bz;
};

// True when the applied elements and the anchor fill a box and every
// applied weight is exactly +1; the box is returned in offsets.
inline bool flat_box(const double *ker, Triple kd, Box *box) {
  const index_t cx = kd.nx / 2, cy = kd.ny / 2, cz = kd.nz / 2;
  index_t lo[3] = {cx, cy, cz}, hi[3] = {cx, cy, cz};
  for (index_t q = 0; q < kd.nz; ++q)
    for (index_t m = 0; m < kd.ny; ++m)
      for (index_t l = 0; l < kd.nx; ++l) {
        const double w = ker[l + kd.nx * (m + kd.ny * q)];
        if (w == 0) continue;
        if (w != 1) return false;
        const index_t s[3] = {l, m, q};
        for (int a = 0; a < 3; ++a) {
          if (s[a] < lo[a]) lo[a] = s[a];
          if (s[a] > hi[a]) hi[a] = s[a];
        }
      }
  for (index_t q = lo[2]; q <= hi[2]; ++q)
    for (index_t m = lo[1]; m <= hi[1]; ++m)
      for (index_t l = lo[0]; l <= hi[0]; ++l)
        if (ker[l + kd.nx * (m + kd.ny * q)] != 1 && !(l == cx && m == cy && q == cz))
          return false;
  *box = Box{lo[0] - cx, hi[0] - cx, lo[1] - cy, hi[1] - cy, lo[2] - cz, hi[2] - cz};
  return true;
}

// True when x[0..n) holds a NaN or a -0.
inline bool has_nan_or_negzero(const double *x, index_t n) {
  index_t i = 0;
#if defined(__SSE2__)
  const __m128d zero = _mm_setzero_pd();
  __m128d acc = zero;
  for (; i + 2 <= n; i += 2) {
    const __m128d v = _mm_loadu_pd(x + i);
    // NaN: unordered with itself; -0: equal to zero with the sign bit set.
    acc = _mm_or_pd(acc, _mm_or_pd(_mm_cmpunord_pd(v, v), _mm_and_pd(_mm_cmpeq_pd(v, zero), v)));
  }
  if (_mm_movemask_pd(acc) != 0) return true;
#endif
  for (; i < n; ++i) {
    std::uint64_t b;
    std::memcpy(&b, x + i, sizeof b);
    if (x[i] != x[i] || b == 0x8000000000000000u) return true;
  }
  return false;
}

// dst[i] = step(dst[i], src[i]) for i in [0, n).
template <class Op>
inline void combine(double *dst, const double *src, index_t n) {
  index_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    _mm_storeu_pd(dst + i, Op::step(_mm_loadu_pd(dst + i), _mm_loadu_pd(src + i)));
    _mm_storeu_pd(dst + i + 2, Op::step(_mm_loadu_pd(dst + i + 2), _mm_loadu_pd(src + i + 2)));
  }
#endif
  for (; i < n; ++i) dst[i] = Op::step(dst[i], src[i]);
}

// out[i] = extreme of r over [i + a, i + b] clipped to [0, n); a <= 0 <= b.
template <class Op>
inline void window(double *out, const double *r, index_t n, index_t a, index_t b) {
  std::memcpy(out, r, sizeof(double) * n);
  for (index_t d = a; d <= b; ++d) {
    if (d == 0) continue;
    // i + d in [0, n)
    const index_t lo = d < 0 ? -d : 0, hi = d > 0 ? n - d : n;
    if (lo < hi) combine<Op>(out + lo, r + lo + d, hi - lo);
  }
}

// The flat box path; false (output partly overwritten) when the image
// holds NaN or -0.
template <class Op>
bool flat(const double *img, Triple d, const Box &bx, double *out, double *ring, double *row) {
  const index_t ly = bx.by - bx.ay + 1, nx = d.nx;
  index_t scanned = 0;  // img[0..scanned) holds no NaN and no -0
  for (index_t k = 0; k < d.nz; ++k) {
    const index_t zlo = k + bx.az > 0 ? k + bx.az : 0;
    const index_t zhi = k + bx.bz < d.nz - 1 ? k + bx.bz : d.nz - 1;
    index_t next = 0;  // next row whose third-axis extreme goes into the ring
    for (index_t j = 0; j < d.ny; ++j) {
      const index_t ylo = j + bx.ay > 0 ? j + bx.ay : 0;
      const index_t yhi = j + bx.by < d.ny - 1 ? j + bx.by : d.ny - 1;
      for (; next <= yhi; ++next) {
        const index_t need = nx * (next + d.ny * zhi) + nx;
        if (need > scanned) {
          if (has_nan_or_negzero(img + scanned, need - scanned)) return false;
          scanned = need;
        }
        if (zhi == zlo) continue;  // a single plane: its rows are read in place
        double *z = ring + nx * (next % ly);
        std::memcpy(z, img + nx * (next + d.ny * zlo), sizeof(double) * nx);
        for (index_t q = zlo + 1; q <= zhi; ++q) combine<Op>(z, img + nx * (next + d.ny * q), nx);
      }
      // The third-axis extreme of row y of this plane.
      auto zrow = [&](index_t y) {
        return zhi == zlo ? img + nx * (y + d.ny * zlo) : ring + nx * (y % ly);
      };
      const double *r = zrow(ylo);
      if (yhi > ylo) {
        std::memcpy(row, r, sizeof(double) * nx);
        for (index_t y = ylo + 1; y <= yhi; ++y) combine<Op>(row, zrow(y), nx);
        r = row;
      }
      window<Op>(out + nx * (j + d.ny * k), r, nx, bx.ax, bx.bx);
    }
  }
  return true;
}

template <class Op>
void run(const double *img, Triple d, const double *ker, Triple kd, double *out,
         const Scratch *scratch, Isa isa) {
  Box bx;
  if (scratch && flat_box(ker, kd, &bx)) {
    const index_t ly = bx.by - bx.ay + 1;
    double *ring = static_cast<double *>(scratch->alloc(sizeof(double) * d.nx * (ly + 1)));
    const bool done = flat<Op>(img, d, bx, out, ring, ring + d.nx * ly);
    scratch->release(ring);
    if (done) return;
    std::memcpy(out, img, sizeof(double) * d.count());
  }
  general<Op>(img, d, ker, kd, out, isa);
}

}  // namespace detail

// One pass of dilation (dilate != 0) or erosion over the image.  out must
// hold a copy of img on entry and receives the result; img and ker are
// only read.  With scratch, flat box kernels take the separable path.
inline void do_it(const double *img, Triple d, const double *ker, Triple kd, int dilate,
                  double *out, const Scratch *scratch = nullptr) {
  if (d.count() == 0 || kd.count() == 0) return;
  const detail::Isa isa = detail::best_isa();
  if (dilate)
    detail::run<detail::Dilate>(img, d, ker, kd, out, scratch, isa);
  else
    detail::run<detail::Erode>(img, d, ker, kd, out, scratch, isa);
}

}  // namespace vxmorph

#endif
