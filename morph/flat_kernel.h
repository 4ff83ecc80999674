// What the flat paths share: recognising a flat kernel, and the check that
// the image holds no value that would tell the fold from a plain extreme.
//
// When every applied weight is exactly +1 and the image holds neither NaN
// nor -0, each product equals its neighbour and values that compare equal
// have equal bits, so the fold is the plain maximum (minimum) over the set
// B = applied elements + anchor, clipped to the image, in any order.  The
// image is checked just before each row is first read; on the first hit
// the flat path stops and the general path redoes the whole pass.
#ifndef VXMEX_MORPH_FLAT_KERNEL_H
#define VXMEX_MORPH_FLAT_KERNEL_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "../kernel/simd.h"
#include "../kernel/types.h"

namespace vxmex::morph::detail {

inline index_t clamp(index_t v, index_t lo, index_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Offsets of a box around the voxel: [ax, bx] x [ay, by] x [az, bz].
struct Box {
  index_t ax, bx, ay, by, az, bz;
};

// Padding of a row for windows over the box's first-axis offsets.
inline index_t box_pad(const Box &b) { return std::max<index_t>(std::max(-b.ax, b.bx), 1); }

// Whether every applied weight is exactly +1.  Then box receives the
// bounding box of B clipped to what an image of extents d can reach (an
// offset of nx or more along the first axis reaches no voxel, and so on),
// and full whether B fills that clipped box.
inline bool flat_kernel(const double *ker, Triple kd, Triple d, Box *box, bool *full) {
  const index_t c[3] = {kd.nx / 2, kd.ny / 2, kd.nz / 2};
  index_t lo[3] = {c[0], c[1], c[2]}, hi[3] = {c[0], c[1], c[2]};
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
  const index_t n[3] = {d.nx, d.ny, d.nz};
  for (int a = 0; a < 3; ++a) {
    lo[a] = clamp(lo[a], c[a] - (n[a] - 1), c[a]);
    hi[a] = clamp(hi[a], c[a], c[a] + (n[a] - 1));
  }
  *full = true;
  for (index_t q = lo[2]; q <= hi[2] && *full; ++q)
    for (index_t m = lo[1]; m <= hi[1] && *full; ++m)
      for (index_t l = lo[0]; l <= hi[0]; ++l)
        if (ker[l + kd.nx * (m + kd.ny * q)] == 0 && !(l == c[0] && m == c[1] && q == c[2])) {
          *full = false;
          break;
        }
  *box = Box{lo[0] - c[0], hi[0] - c[0], lo[1] - c[1], hi[1] - c[1], lo[2] - c[2], hi[2] - c[2]};
  return true;
}

#if VXMEX_HAVE_AVX
// Whether x[0..m) holds a NaN or a -0, m the largest multiple of 8 up to
// n, 8 values an iteration in four independent chains; *m receives m.
VXMEX_TARGET_AVX inline bool nan_or_negzero_avx(const double *x, index_t n, index_t *m) {
  const __m256d zero = _mm256_setzero_pd();
  __m256d nan0 = zero, nan1 = zero, neg0 = zero, neg1 = zero;
  index_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256d a = _mm256_loadu_pd(x + i), b = _mm256_loadu_pd(x + i + 4);
    // A NaN makes the lane unordered: all ones, itself a NaN, so it stays.
    nan0 = _mm256_cmp_pd(nan0, a, _CMP_UNORD_Q);
    nan1 = _mm256_cmp_pd(nan1, b, _CMP_UNORD_Q);
    // -0: equal to zero, with the sign bit set.
    neg0 = _mm256_or_pd(neg0, _mm256_and_pd(_mm256_cmp_pd(a, zero, _CMP_EQ_OQ), a));
    neg1 = _mm256_or_pd(neg1, _mm256_and_pd(_mm256_cmp_pd(b, zero, _CMP_EQ_OQ), b));
  }
  const __m256d any = _mm256_or_pd(_mm256_or_pd(nan0, nan1), _mm256_or_pd(neg0, neg1));
  const bool hit = _mm256_movemask_pd(any) != 0;
  _mm256_zeroupper();
  *m = i;
  return hit;
}
#endif

// True when x[0..n) holds a NaN or a -0.
inline bool has_nan_or_negzero(const double *x, index_t n, Isa isa) {
  index_t i = 0;
#if VXMEX_HAVE_AVX
  if (isa == Isa::avx && nan_or_negzero_avx(x, n, &i)) return true;
#endif
#if defined(__SSE2__)
  if (isa != Isa::scalar) {
    const __m128d zero = _mm_setzero_pd();
    __m128d acc = zero;
    for (; i + 2 <= n; i += 2) {
      const __m128d v = _mm_loadu_pd(x + i);
      // NaN: unordered with itself; -0: equal to zero with the sign bit set.
      acc = _mm_or_pd(acc, _mm_or_pd(_mm_cmpunord_pd(v, v), _mm_and_pd(_mm_cmpeq_pd(v, zero), v)));
    }
    if (_mm_movemask_pd(acc) != 0) return true;
  }
#endif
  for (; i < n; ++i) {
    std::uint64_t b;
    std::memcpy(&b, x + i, sizeof b);
    if (x[i] != x[i] || b == 0x8000000000000000u) return true;
  }
  return false;
}

// Checks the rows [ylo, yhi] of every plane from z on, in storage order,
// just ahead of their being read: the rows that one block of the output
// reads (all of them for a block of whole planes).  Rows of at most
// kAheadBytes are short streams for the processor's own prefetching: the
// rows after those checked, kAheadBytes of them, are fetched into the
// cache meanwhile (measured on 256^3: 3 x 3 x 3 about 8 % faster, 15 x 15
// x 1 18 %, 5 x 5 x 1 25 %; one to four rows of 256 alike, eight less;
// on rows of 4096, fetching a row ahead made 31 x 31 8 % slower).
struct Scan {
  static constexpr index_t kAheadBytes = 4096;
  const double *img;
  index_t nx, ny, nz, ylo, yhi;
  index_t z, y;    // the next row to check
  index_t fz, fy;  // the next row to fetch
  bool short_rows;
  Isa isa;
  Scan(const double *img_, Triple d, index_t ylo_, index_t yhi_, index_t z0, Isa isa_)
      : img(img_), nx(d.nx), ny(d.ny), nz(d.nz), ylo(ylo_), yhi(yhi_), z(z0), y(ylo_), fz(z0),
        fy(ylo_), short_rows(d.nx * index_t(sizeof(double)) <= kAheadBytes), isa(isa_) {}
  // False when a row up to row yt of plane zt holds a NaN or a -0.
  bool upto(index_t yt, index_t zt) {
    while (z < zt || (z == zt && y <= yt)) {
      const index_t last = z < zt ? yhi : yt;
      if (has_nan_or_negzero(img + nx * (y + ny * z), nx * (last - y + 1), isa)) return false;
      if (last == yhi) {
        ++z;
        y = ylo;
      } else {
        y = last + 1;
      }
    }
    if (short_rows) fetch();
    return true;
  }

 private:
  void fetch() {
    index_t ahead = (fz - z) * (yhi - ylo + 1) + (fy - y);  // rows fetched and not checked
    if (ahead < 0) {
      fz = z;
      fy = y;
      ahead = 0;
    }
    for (; fz < nz && ahead * nx * index_t(sizeof(double)) < kAheadBytes; ++ahead) {
      const char *row = reinterpret_cast<const char *>(img + nx * (fy + ny * fz));
      for (index_t b = 0; b < nx * index_t(sizeof(double)); b += 64)
        __builtin_prefetch(row + b, 0, 3);
      if (fy == yhi) {
        ++fz;
        fy = ylo;
      } else {
        ++fy;
      }
    }
  }
};

}  // namespace vxmex::morph::detail

#endif
