// Weighted dilation and erosion of a 2-D or 3-D image of doubles.
//
// Every output voxel is the fold of a fixed sequence: its own value first,
// then w * image[q] for every kernel element (l, m, n), l outermost and n
// innermost, skipping zero weights and neighbours outside the image.  The anchor is (kx/2, ky/2, kz/2) and
// element (l, m, n) pairs with voxel (i + l - cx, j + m - cy, k + n - cz):
// a correlation, the kernel is not mirrored.  The fold steps are
//
//   dilation  o = (o > p) ? o : p      (x86 maxpd(o, p))
//   erosion   o = (o > p) ? p : o      (x86 minpd(p, o))
//
// so NaN and signed zeros follow from the ordered comparison: a NaN
// product wins a dilation step and loses an erosion step, and on a tie
// dilation takes the product while erosion keeps the running value.  (When
// weight and neighbour are both NaN, x86 gives the product the weight's
// payload; the products here are formed as w * x throughout.)
//
// Voxels are independent, so the loops are interchanged for speed while
// every voxel still sees its own elements in kernel order:
//
//  * general path (any weights, any image): for each image row, the
//    applied elements whose row lies inside the image are gathered in
//    kernel order; voxels whose every element falls inside the row are
//    folded in register tiles of 8 or 16 (SSE2 always, AVX when the
//    processor has it), the few border voxels one by one.  Cost: voxels x
//    applied elements, one multiply and one max per pair.
//  * flat paths: when every applied weight is exactly +1 and the image
//    holds neither NaN nor -0, every product equals its neighbour and equal
//    values have equal bits, so the fold is the plain maximum (minimum)
//    over B = applied elements + anchor, clipped to the image, in any
//    order.  If B fills a box it is done separably (third axis, second
//    axis, then a window along the first): about (Lx-1)+(Ly-1)+(Lz-1)
//    operations per voxel for Lx x Ly x Lz.  Otherwise (a ball, a cross) B
//    is cut into runs along the first axis; each run is a window, computed
//    by doubling (log2 of its length steps).  Kernel planes with the same
//    runs share a plane shape; each input plane's 2-D extreme over every
//    shape is computed once (one window row per run of the shape) and kept
//    in a ring of kernel-depth planes, and each output row is the extreme
//    of one such row per kernel plane.  For the radius-3 ball that is about
//    25 maxima per voxel, against about 67 for the row-by-row form (33
//    window rows per output row, windows redone for every output plane),
//    which remains for planes too large for the ring.
//    The image is checked for NaN and -0 just before each row is first
//    read; on the first hit the general path redoes the whole pass.
//    Scratch: a few rows (box); kernel depth x shapes planes (runs by
//    planes) or kernel rows x planes x run kinds rows (runs by rows); at
//    most 64 MiB, else the general path.
//
// On entry the output holds a copy of the image, or (out_holds_copy false)
// anything: then each row is copied from the image just before it is
// folded, so that the image and the output are swept once.
//
// Indices are std::ptrdiff_t: 64-bit on 64-bit hosts, so images of more
// than 2^31 voxels are addressed correctly.  Nothing here prints, calls
// the host or allocates, except the flat paths' row scratch, which comes
// from the allocator the caller passes in.
#ifndef VXMEX_MORPH_DO_IT_H
#define VXMEX_MORPH_DO_IT_H

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "../kernel/types.h"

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

using vxmex::index_t;
using vxmex::Triple;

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

// Whether the processor flushes subnormal results or inputs to zero (x86
// MXCSR FZ or DAZ, which a host may set): then 1 * x is not always x, and
// the flat paths would not match the fold.
inline bool flushes_subnormals() {
#if defined(__SSE2__)
  return (_mm_getcsr() & 0x8040u) != 0;
#else
  return false;
#endif
}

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

// The general path: any weights, any image.  out holds a copy of img, or
// with copy_rows each row is copied from img just before it is folded.
template <class Op>
void general(const double *img, Triple d, const double *ker, Triple kd, double *out, Isa isa,
             bool copy_rows = false) {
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
      if (copy_rows) std::memcpy(orow, irow, sizeof(double) * d.nx);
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

// ---- flat paths -----------------------------------------------------------
//
// Taken only when every applied weight is exactly +1 and the image holds
// neither NaN nor -0: then each product equals its neighbour, values that
// compare equal have equal bits, and the fold is the plain extreme over the
// set B = applied elements + anchor, in any order.  Rows are padded with
// the extreme's identity (-inf for dilation, +inf for erosion), which never
// changes an extreme over a non-empty set of image values.

template <class Op>
double identity();
template <>
inline double identity<Dilate>() {
  return -__builtin_inf();
}
template <>
inline double identity<Erode>() {
  return __builtin_inf();
}

// dst[i] = extreme of src[0][i], ..., src[ns - 1][i] for i in [from, n).
template <class Op>
inline void extreme_scalar(double *dst, const double *const *src, int ns, index_t from,
                           index_t n) {
  for (index_t i = from; i < n; ++i) {
    double o = src[0][i];
    for (int s = 1; s < ns; ++s) o = Op::step(o, src[s][i]);
    dst[i] = o;
  }
}

#if defined(__SSE2__)
template <class Op>
inline void extreme_sse2(double *dst, const double *const *src, int ns, index_t n) {
  index_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const double *p = src[0] + i;
    __m128d a0 = _mm_loadu_pd(p), a1 = _mm_loadu_pd(p + 2);
    __m128d a2 = _mm_loadu_pd(p + 4), a3 = _mm_loadu_pd(p + 6);
    for (int s = 1; s < ns; ++s) {
      p = src[s] + i;
      a0 = Op::step(a0, _mm_loadu_pd(p));
      a1 = Op::step(a1, _mm_loadu_pd(p + 2));
      a2 = Op::step(a2, _mm_loadu_pd(p + 4));
      a3 = Op::step(a3, _mm_loadu_pd(p + 6));
    }
    _mm_storeu_pd(dst + i, a0);
    _mm_storeu_pd(dst + i + 2, a1);
    _mm_storeu_pd(dst + i + 4, a2);
    _mm_storeu_pd(dst + i + 6, a3);
  }
  extreme_scalar<Op>(dst, src, ns, i, n);
}
#endif

#if VX_MORPH_HAVE_AVX
#pragma GCC push_options
#pragma GCC target("avx")
template <class Op>
void extreme_avx(double *dst, const double *const *src, int ns, index_t n) {
  index_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const double *p = src[0] + i;
    __m256d a0 = _mm256_loadu_pd(p), a1 = _mm256_loadu_pd(p + 4);
    __m256d a2 = _mm256_loadu_pd(p + 8), a3 = _mm256_loadu_pd(p + 12);
    for (int s = 1; s < ns; ++s) {
      p = src[s] + i;
      a0 = avx_step(Op(), a0, _mm256_loadu_pd(p));
      a1 = avx_step(Op(), a1, _mm256_loadu_pd(p + 4));
      a2 = avx_step(Op(), a2, _mm256_loadu_pd(p + 8));
      a3 = avx_step(Op(), a3, _mm256_loadu_pd(p + 12));
    }
    _mm256_storeu_pd(dst + i, a0);
    _mm256_storeu_pd(dst + i + 4, a1);
    _mm256_storeu_pd(dst + i + 8, a2);
    _mm256_storeu_pd(dst + i + 12, a3);
  }
  for (; i + 4 <= n; i += 4) {
    __m256d a = _mm256_loadu_pd(src[0] + i);
    for (int s = 1; s < ns; ++s) a = avx_step(Op(), a, _mm256_loadu_pd(src[s] + i));
    _mm256_storeu_pd(dst + i, a);
  }
  _mm256_zeroupper();
  extreme_scalar<Op>(dst, src, ns, i, n);
}
#pragma GCC pop_options
#endif

template <class Op>
void extreme_rows(double *dst, const double *const *src, int ns, index_t n, Isa isa) {
  if (ns == 1) {
    if (dst != src[0]) std::memcpy(dst, src[0], sizeof(double) * n);
    return;
  }
  switch (isa) {
#if VX_MORPH_HAVE_AVX
    case Isa::avx:
      extreme_avx<Op>(dst, src, ns, n);
      break;
#endif
#if defined(__SSE2__)
    case Isa::sse2:
      extreme_sse2<Op>(dst, src, ns, n);
      break;
#endif
    default:
      extreme_scalar<Op>(dst, src, ns, 0, n);
  }
}

inline int floor_log2(index_t v) {
  int p = 0;
  while ((index_t(2) << p) <= v) ++p;
  return p;
}

// Windows along a row.  lev[0] is the row with pad identity values on
// either side, valid on [-pad, nx + pad); lev[t][i] is the extreme of
// lev[0][i .. i + 2^t), valid on [-pad, nx + pad - 2^t].  A window [a, b]
// with 2^p <= b - a + 1 < 2^(p+1) is the extreme of two level-p values.
struct Windows {
  double *lev[64];
  int built;  // levels 0 .. built - 1 hold data for the current row
  index_t nx, pad;
};

template <class Op>
void fill_pad(Windows &w) {
  double *b = w.lev[0];
  for (index_t i = 1; i <= w.pad; ++i) b[-i] = b[w.nx - 1 + i] = identity<Op>();
  w.built = 1;
}

template <class Op>
void build_levels(Windows &w, int top, Isa isa) {
  for (int t = w.built; t <= top; ++t) {
    const index_t half = index_t(1) << (t - 1);
    const double *src[2] = {w.lev[t - 1] - w.pad, w.lev[t - 1] - w.pad + half};
    extreme_rows<Op>(w.lev[t] - w.pad, src, 2, w.nx + 2 * w.pad - 2 * half + 1, isa);
  }
  if (top + 1 > w.built) w.built = top + 1;
}

// dst[i] = extreme of the row over [i + a, i + b], i in [0, nx).
template <class Op>
void window_into(double *dst, Windows &w, index_t a, index_t b, Isa isa) {
  const int p = floor_log2(b - a + 1);
  build_levels<Op>(w, p, isa);
  const double *src[2] = {w.lev[p] + a, w.lev[p] + b - (index_t(1) << p) + 1};
  extreme_rows<Op>(dst, src, src[0] == src[1] ? 1 : 2, w.nx, isa);
}

// Offsets of a box around the voxel: [ax, bx] x [ay, by] x [az, bz].
struct Box {
  index_t ax, bx, ay, by, az, bz;
};

// Whether every applied weight is exactly +1; then box receives the
// bounding box of B and full whether B fills it.
inline bool flat_kernel(const double *ker, Triple kd, Box *box, bool *full) {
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
  *full = true;
  for (index_t q = lo[2]; q <= hi[2] && *full; ++q)
    for (index_t m = lo[1]; m <= hi[1] && *full; ++m)
      for (index_t l = lo[0]; l <= hi[0]; ++l)
        if (ker[l + kd.nx * (m + kd.ny * q)] == 0 && !(l == cx && m == cy && q == cz)) {
          *full = false;
          break;
        }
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

// Checks the image in storage order, just ahead of the rows being read.
struct Scan {
  const double *img;
  index_t done;  // img[0 .. done) holds no NaN and no -0
  // False when img[0 .. upto) holds a NaN or a -0.
  bool upto(index_t end) {
    if (end <= done) return true;
    if (has_nan_or_negzero(img + done, end - done)) return false;
    done = end;
    return true;
  }
};

inline index_t clamp(index_t v, index_t lo, index_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Doubles of scratch for the levels of a padded row of nx, windows up to len.
inline std::size_t windows_doubles(index_t nx, index_t pad, index_t len) {
  return std::size_t(floor_log2(len) + 1) * std::size_t(nx + 2 * pad);
}

inline double *windows_init(Windows &w, double *mem, index_t nx, index_t pad, index_t len) {
  const int levels = floor_log2(len) + 1;
  for (int t = 0; t < levels; ++t) w.lev[t] = mem + pad + std::size_t(t) * std::size_t(nx + 2 * pad);
  w.nx = nx;
  w.pad = pad;
  w.built = 0;
  return mem + std::size_t(levels) * std::size_t(nx + 2 * pad);
}

// Flat box: the extreme over the box, separably: rows along the third
// axis into a ring of ly rows, those along the second into a padded row,
// then the window along the first.  Scratch: ly rows and 1 + log2(lx) padded rows.
template <class Op>
struct BoxPath {
  static std::size_t scratch_doubles(Triple d, const Box &bx) {
    const index_t lx = bx.bx - bx.ax + 1, ly = bx.by - bx.ay + 1;
    const index_t pad = std::max<index_t>(std::max(-bx.ax, bx.bx), 1);
    return std::size_t(ly) * std::size_t(d.nx) + windows_doubles(d.nx, pad, lx);
  }

  // False (output partly written) when the image holds NaN or -0.
  static bool run(const double *img, Triple d, const Box &bx, double *out, double *mem, Isa isa) {
    const index_t nx = d.nx, ly = bx.by - bx.ay + 1, lx = bx.bx - bx.ax + 1;
    const index_t pad = std::max<index_t>(std::max(-bx.ax, bx.bx), 1);
    double *ring = mem;
    Windows w;
    windows_init(w, mem + std::size_t(ly) * std::size_t(nx), nx, pad, lx);
    Scan scan{img, 0};
    enum { kMaxSrc = 64 };
    const double *src[kMaxSrc];
    for (index_t k = 0; k < d.nz; ++k) {
      const index_t zlo = clamp(k + bx.az, 0, d.nz - 1), zhi = clamp(k + bx.bz, 0, d.nz - 1);
      auto zrow = [&](index_t y) {
        return zhi == zlo ? img + nx * (y + d.ny * zlo) : ring + nx * (y % ly);
      };
      index_t next = 0;  // next row whose third-axis extreme goes into the ring
      for (index_t j = 0; j < d.ny; ++j) {
        const index_t ylo = clamp(j + bx.ay, 0, d.ny - 1), yhi = clamp(j + bx.by, 0, d.ny - 1);
        for (; next <= yhi; ++next) {
          if (!scan.upto(nx * (next + d.ny * zhi) + nx)) return false;
          if (zhi == zlo) continue;  // a single plane: its rows are read in place
          double *zr = ring + nx * (next % ly);
          for (index_t q = zlo; q <= zhi;) {
            int ns = 0;
            if (q > zlo) src[ns++] = zr;
            for (; q <= zhi && ns < kMaxSrc; ++q) src[ns++] = img + nx * (next + d.ny * q);
            extreme_rows<Op>(zr, src, ns, nx, isa);
          }
        }
        double *orow = out + nx * (j + d.ny * k);
        // The second-axis extreme goes straight to the output when the
        // window along the first axis is a single voxel.
        double *r = lx == 1 ? orow : w.lev[0];
        for (index_t y0 = ylo; y0 <= yhi;) {
          int ns = 0;
          if (y0 > ylo) src[ns++] = r;
          for (; y0 <= yhi && ns < kMaxSrc; ++y0) src[ns++] = zrow(y0);
          extreme_rows<Op>(r, src, ns, nx, isa);
        }
        if (lx > 1) {
          fill_pad<Op>(w);
          window_into<Op>(orow, w, bx.ax, bx.bx, isa);
        }
      }
    }
    return true;
  }
};

// Flat, but not a box (a ball, a cross): B as runs along the first axis.
// Each distinct run [a, b] is a window.  run_planes: see there.  run (row
// by row): for each input row the windows its kernel plane needs are
// computed once per output plane and kept in a ring of ky rows per kernel
// plane, and each output row is the extreme of one window row per run of
// B.  Scratch: ky * kz * (run kinds) rows.
template <class Op>
struct RunsPath {
  enum { kMaxSide = 64, kMaxKinds = 64, kMaxRuns = 1024 };
  struct Plan {
    index_t a[kMaxKinds], b[kMaxKinds];  // the distinct runs
    int kinds;
    std::uint64_t needed[kMaxSide];  // kinds, other than [0, 0], per kernel plane
    std::int16_t first[kMaxSide * kMaxSide], count[kMaxSide * kMaxSide];  // per (m, n)
    std::uint8_t kind[kMaxRuns];
    int runs;
    index_t longest, pad, by, bz;
    // Plane shapes: per kernel plane its shape, kEmpty, or kPoint (one
    // voxel, in row point_m); shape_n[s] is a plane of shape s.
    int shape_of[kMaxSide], point_m[kMaxSide], shapes;
    index_t shape_n[kMaxSide];
    std::uint64_t needed_all;
  };
  enum { kEmpty = -1, kPoint = -2 };

  // False when the kernel is too large or too irregular for this path.
  static bool plan(const double *ker, Triple kd, const Box &bx, Plan *p) {
    if (kd.nx > kMaxSide || kd.ny > kMaxSide || kd.nz > kMaxSide) return false;
    const index_t cx = kd.nx / 2, cy = kd.ny / 2, cz = kd.nz / 2;
    p->kinds = 0;
    p->runs = 0;
    p->longest = 1;
    for (index_t n = 0; n < kd.nz; ++n) {
      p->needed[n] = 0;
      for (index_t m = 0; m < kd.ny; ++m) {
        const index_t c = m + kd.ny * n;
        p->first[c] = static_cast<std::int16_t>(p->runs);
        for (index_t l = 0; l < kd.nx;) {
          auto in_b = [&](index_t x) {
            return ker[x + kd.nx * (m + kd.ny * n)] != 0 || (x == cx && m == cy && n == cz);
          };
          if (!in_b(l)) {
            ++l;
            continue;
          }
          index_t e = l;
          while (e + 1 < kd.nx && in_b(e + 1)) ++e;
          const index_t a = l - cx, b = e - cx;
          int t = 0;
          while (t < p->kinds && !(p->a[t] == a && p->b[t] == b)) ++t;
          if (t == p->kinds) {
            if (p->kinds == kMaxKinds) return false;
            p->a[t] = a;
            p->b[t] = b;
            ++p->kinds;
          }
          if (p->runs == kMaxRuns) return false;
          p->kind[p->runs++] = static_cast<std::uint8_t>(t);
          if (a != 0 || b != 0) p->needed[n] |= std::uint64_t(1) << t;
          if (b - a + 1 > p->longest) p->longest = b - a + 1;
          l = e + 1;
        }
        p->count[c] = static_cast<std::int16_t>(p->runs - p->first[c]);
      }
    }
    p->pad = std::max<index_t>(std::max(-bx.ax, bx.bx), 1);
    p->by = bx.by;
    p->bz = bx.bz;
    // Kernel planes with the same runs share one plane shape.
    p->shapes = 0;
    p->needed_all = 0;
    for (index_t n = 0; n < kd.nz; ++n) {
      p->needed_all |= p->needed[n];
      int runs = 0, only = -1;
      for (index_t m = 0; m < kd.ny; ++m) {
        runs += p->count[m + kd.ny * n];
        if (p->count[m + kd.ny * n] > 0) only = int(m);
      }
      if (runs == 0) {
        p->shape_of[n] = kEmpty;
        continue;
      }
      if (runs == 1 && p->needed[n] == 0) {  // a single voxel: the image row itself
        p->shape_of[n] = kPoint;
        p->point_m[n] = only;
        continue;
      }
      int s = 0;
      for (; s < p->shapes; ++s) {
        const index_t r = p->shape_n[s];
        bool same = true;
        for (index_t m = 0; m < kd.ny && same; ++m) {
          const int c0 = p->first[m + kd.ny * r], c1 = p->first[m + kd.ny * n];
          same = p->count[m + kd.ny * r] == p->count[m + kd.ny * n];
          for (int q = 0; same && q < p->count[m + kd.ny * n]; ++q)
            same = p->kind[c0 + q] == p->kind[c1 + q];
        }
        if (same) break;
      }
      if (s == p->shapes) p->shape_n[p->shapes++] = n;
      p->shape_of[n] = s;
    }
    return true;
  }

  // Plane by plane: each input plane's 2-D extreme over every plane shape
  // is computed once and kept in a ring of kz planes (2-D kernels write it
  // straight to the output); each output row is then the extreme of one row
  // per kernel plane.  Same result as run, with far fewer passes over the
  // window rows, at the cost of kz * shapes planes of scratch.
  // Sizes saturate rather than wrap (32-bit hosts), so that an
  // impossible size fails the 64 MiB test instead of passing it.
  static std::size_t product(std::size_t a, std::size_t b) {
    return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b;
  }
  static std::size_t sum(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

  static std::size_t plane_ring_doubles(Triple d, Triple kd, const Plan &p) {
    if (kd.nz == 1) return 0;
    return product(product(std::size_t(kd.nz) * std::size_t(p.shapes), std::size_t(d.nx)),
                   std::size_t(d.ny));
  }
  static std::size_t scratch_doubles_planes(Triple d, Triple kd, const Plan &p) {
    return sum(sum(product(std::size_t(kd.ny) * std::size_t(p.kinds), std::size_t(d.nx)),
                   product(std::size_t(floor_log2(p.longest) + 1), std::size_t(d.nx + 2 * p.pad))),
               plane_ring_doubles(d, kd, p));
  }

  static std::size_t scratch_doubles(Triple d, Triple kd, const Plan &p) {
    return sum(product(std::size_t(kd.ny) * std::size_t(kd.nz) * std::size_t(p.kinds),
                       std::size_t(d.nx)),
               product(std::size_t(floor_log2(p.longest) + 1), std::size_t(d.nx + 2 * p.pad)));
  }

  // False (output partly written) when the image holds NaN or -0.
  static bool run_planes(const double *img, Triple d, Triple kd, const Plan &p, double *out,
                         double *mem, Isa isa) {
    const index_t nx = d.nx, ny = d.ny, ky = kd.ny, kz = kd.nz, cy = kd.ny / 2, cz = kd.nz / 2;
    const std::size_t row = std::size_t(nx), plane = row * std::size_t(ny);
    double *wring = mem;  // ky rows x kinds of windows of the current input plane
    auto wslot = [&](index_t y, int t) {
      return wring + (std::size_t(y % ky) * std::size_t(p.kinds) + std::size_t(t)) * row;
    };
    Windows w;
    double *pring = windows_init(w, mem + std::size_t(ky) * std::size_t(p.kinds) * row, nx, p.pad,
                                 p.longest);
    auto pslot = [&](index_t z, int s) {
      return pring + (std::size_t(z % kz) * std::size_t(p.shapes) + std::size_t(s)) * plane;
    };
    Scan scan{img, 0};
    const double *src[kMaxRuns];
    // The 2-D extremes of input plane z over every shape.
    auto stage1 = [&](index_t z) -> bool {
      const double *iplane = img + plane * std::size_t(z);
      index_t next = 0;
      for (index_t j = 0; j < ny; ++j) {
        for (const index_t yhi = clamp(j + p.by, 0, ny - 1); next <= yhi; ++next) {
          if (!scan.upto(nx * (next + ny * z) + nx)) return false;
          if (p.needed_all == 0) continue;
          std::memcpy(w.lev[0], iplane + row * std::size_t(next), sizeof(double) * row);
          fill_pad<Op>(w);
          for (int t = 0; t < p.kinds; ++t)
            if (p.needed_all >> t & 1) window_into<Op>(wslot(next, t), w, p.a[t], p.b[t], isa);
        }
        const index_t m0 = std::max<index_t>(0, cy - j), m1 = std::min(ky, ny + cy - j);
        for (int s = 0; s < p.shapes; ++s) {
          const index_t n = p.shape_n[s];
          int ns = 0;
          for (index_t m = m0; m < m1; ++m) {
            const index_t y = j + m - cy, c = m + ky * n;
            for (int r = p.first[c]; r < p.first[c] + p.count[c]; ++r) {
              const int t = p.kind[r];
              src[ns++] = (p.a[t] == 0 && p.b[t] == 0) ? iplane + row * std::size_t(y) : wslot(y, t);
            }
          }
          double *dst = (kz == 1 ? out + plane * std::size_t(z) : pslot(z, s)) + row * std::size_t(j);
          if (ns == 0)
            std::fill(dst, dst + nx, identity<Op>());
          else
            extreme_rows<Op>(dst, src, ns, nx, isa);
        }
      }
      return true;
    };
    if (kz == 1 && p.shapes > 0) return stage1(0);
    index_t znext = 0;  // next input plane whose extremes go into the ring
    for (index_t k = 0; k < d.nz; ++k) {
      for (const index_t zhi = std::min(k + p.bz, d.nz - 1); znext <= zhi; ++znext)
        if (!stage1(znext)) return false;
      const index_t n0 = std::max<index_t>(0, cz - k), n1 = std::min(kz, d.nz + cz - k);
      for (index_t j = 0; j < ny; ++j) {
        int ns = 0;
        for (index_t n = n0; n < n1; ++n) {
          const index_t z = k + n - cz;
          const int s = p.shape_of[n];
          if (s == kEmpty) continue;
          if (s == kPoint) {
            const index_t y = j + p.point_m[n] - cy;
            if (y >= 0 && y < ny) src[ns++] = img + nx * (y + ny * z);
            continue;
          }
          src[ns++] = pslot(z, s) + row * std::size_t(j);
        }
        extreme_rows<Op>(out + nx * (j + ny * k), src, ns, nx, isa);
      }
    }
    return true;
  }

  // False (output partly written) when the image holds NaN or -0.
  static bool run(const double *img, Triple d, Triple kd, const Plan &p, double *out, double *mem,
                  Isa isa) {
    const index_t nx = d.nx, ky = kd.ny, cy = kd.ny / 2, cz = kd.nz / 2;
    double *slots = mem;
    auto slot = [&](index_t y, index_t n, int t) {
      return slots + ((std::size_t((y % ky) * kd.nz + n) * std::size_t(p.kinds)) + std::size_t(t)) *
                         std::size_t(nx);
    };
    Windows w;
    windows_init(w, mem + std::size_t(ky) * std::size_t(kd.nz) * std::size_t(p.kinds) * std::size_t(nx),
                 nx, p.pad, p.longest);
    Scan scan{img, 0};
    const double *src[kMaxRuns];
    for (index_t k = 0; k < d.nz; ++k) {
      const index_t n0 = std::max<index_t>(0, cz - k), n1 = std::min(kd.nz, d.nz + cz - k);
      const index_t zscan = clamp(k + p.bz, 0, d.nz - 1);
      index_t next = 0;  // next input row whose windows go into the ring
      for (index_t j = 0; j < d.ny; ++j) {
        for (const index_t yhi = clamp(j + p.by, 0, d.ny - 1); next <= yhi; ++next) {
          if (!scan.upto(nx * (next + d.ny * zscan) + nx)) return false;
          for (index_t n = n0; n < n1; ++n) {
            if (p.needed[n] == 0) continue;
            std::memcpy(w.lev[0], img + nx * (next + d.ny * (k + n - cz)), sizeof(double) * nx);
            fill_pad<Op>(w);
            for (int t = 0; t < p.kinds; ++t)
              if (p.needed[n] >> t & 1) window_into<Op>(slot(next, n, t), w, p.a[t], p.b[t], isa);
          }
        }
        int ns = 0;
        for (index_t n = n0; n < n1; ++n) {
          const index_t z = k + n - cz;
          const index_t m0 = std::max<index_t>(0, cy - j), m1 = std::min(ky, d.ny + cy - j);
          for (index_t m = m0; m < m1; ++m) {
            const index_t y = j + m - cy, c = m + ky * n;
            for (int r = p.first[c]; r < p.first[c] + p.count[c]; ++r) {
              const int t = p.kind[r];
              src[ns++] = (p.a[t] == 0 && p.b[t] == 0) ? img + nx * (y + d.ny * z) : slot(y, n, t);
            }
          }
        }
        extreme_rows<Op>(out + nx * (j + d.ny * k), src, ns, nx, isa);
      }
    }
    return true;
  }
};

template <class Op>
void run(const double *img, Triple d, const double *ker, Triple kd, double *out,
         const Scratch *scratch, Isa isa, bool out_holds_copy) {
  Box bx;
  bool full;
  if (scratch && !flushes_subnormals() && flat_kernel(ker, kd, &bx, &full)) {
    bool tried = false, done = false;
    if (full) {
      double *mem = static_cast<double *>(
          scratch->alloc(sizeof(double) * BoxPath<Op>::scratch_doubles(d, bx)));
      tried = true;
      done = BoxPath<Op>::run(img, d, bx, out, mem, isa);
      scratch->release(mem);
    } else {
      typename RunsPath<Op>::Plan plan;
      if (RunsPath<Op>::plan(ker, kd, bx, &plan)) {
        const std::size_t limit = (std::size_t(64) << 20) / sizeof(double);  // 64 MiB
        const std::size_t np = RunsPath<Op>::scratch_doubles_planes(d, kd, plan);
        const std::size_t n = RunsPath<Op>::scratch_doubles(d, kd, plan);
        if (np <= limit) {
          double *mem = static_cast<double *>(scratch->alloc(sizeof(double) * np));
          tried = true;
          done = RunsPath<Op>::run_planes(img, d, kd, plan, out, mem, isa);
          scratch->release(mem);
        } else if (n <= limit) {
          double *mem = static_cast<double *>(scratch->alloc(sizeof(double) * n));
          tried = true;
          done = RunsPath<Op>::run(img, d, kd, plan, out, mem, isa);
          scratch->release(mem);
        }
      }
    }
    if (done) return;
    if (tried) out_holds_copy = false;  // rows may have been written: copy afresh
  }
  general<Op>(img, d, ker, kd, out, isa, !out_holds_copy);
}

}  // namespace detail

// One pass of dilation (dilate != 0) or erosion over the image; img and
// ker are only read, out receives the result.  out must hold a copy of img
// on entry, unless out_holds_copy is false: then each row is copied (or
// written outright) as the pass reaches it, which saves a sweep over
// memory.  With scratch, flat kernels take the flat paths.
inline void do_it(const double *img, Triple d, const double *ker, Triple kd, int dilate,
                  double *out, const Scratch *scratch = nullptr, bool out_holds_copy = true) {
  if (d.count() == 0) return;
  if (kd.count() == 0) {
    if (!out_holds_copy) std::memcpy(out, img, sizeof(double) * std::size_t(d.count()));
    return;
  }
  const detail::Isa isa = detail::best_isa();
  if (dilate)
    detail::run<detail::Dilate>(img, d, ker, kd, out, scratch, isa, out_holds_copy);
  else
    detail::run<detail::Erode>(img, d, ker, kd, out, scratch, isa, out_holds_copy);
}

}  // namespace vxmorph

#endif
