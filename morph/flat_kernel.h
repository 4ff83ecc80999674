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
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "steps.h"

namespace vxmex::morph::detail {

inline index_t clamp(index_t v, index_t lo, index_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Offsets of a box around the voxel: [ax, bx] x [ay, by] x [az, bz].
struct Box {
  index_t ax, bx, ay, by, az, bz;
};

// Padding of a row for windows over the box's first-axis offsets.
inline index_t box_pad(const Box &b) { return std::max<index_t>(std::max(-b.ax, b.bx), 1); }

// Whether every applied weight is exactly +1 (as the path of element type
// T takes it: weight_as, steps.h).  Then box receives the
// bounding box of B clipped to what an image of extents d can reach (an
// offset of nx or more along the first axis reaches no voxel, and so on),
// and full whether B fills that clipped box.
template <class T>
bool flat_kernel(const double *ker, Triple kd, Triple d, Box *box, bool *full) {
  const index_t c[3] = {kd.nx / 2, kd.ny / 2, kd.nz / 2};
  index_t lo[3] = {c[0], c[1], c[2]}, hi[3] = {c[0], c[1], c[2]};
  for (index_t q = 0; q < kd.nz; ++q)
    for (index_t m = 0; m < kd.ny; ++m)
      for (index_t l = 0; l < kd.nx; ++l) {
        const double v = ker[l + kd.nx * (m + kd.ny * q)];
        // Bytes: the weight itself (others are refused before the pass).
        const double w = std::numeric_limits<T>::is_integer ? v : double(weight_as<T>(v));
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
        if (weight_as<T>(ker[l + kd.nx * (m + kd.ny * q)]) == 0 &&
            !(l == c[0] && m == c[1] && q == c[2])) {
          *full = false;
          break;
        }
  *box = Box{lo[0] - c[0], hi[0] - c[0], lo[1] - c[1], hi[1] - c[1], lo[2] - c[2], hi[2] - c[2]};
  return true;
}

#if VXMEX_HAVE_AVX
// Whether x[0..m) holds a NaN or a -0, m the largest multiple of two
// vectors up to n, two vectors an iteration in four independent chains;
// *m receives m.
template <class T>
VXMEX_TARGET_AVX bool nan_or_negzero_avx(const T *x, index_t n, index_t *m) {
  using R = V256<T>;
  constexpr index_t L = R::lanes;
  const auto zero = R::zero();
  auto nan0 = zero, nan1 = zero, neg0 = zero, neg1 = zero;
  index_t i = 0;
  for (; i + 2 * L <= n; i += 2 * L) {
    const auto a = R::load(x + i), b = R::load(x + i + L);
    // A NaN makes the lane unordered: all ones, itself a NaN, so it stays.
    nan0 = R::unord(nan0, a);
    nan1 = R::unord(nan1, b);
    // -0: equal to zero, with the sign bit set.
    neg0 = R::or_(neg0, R::and_(R::eq(a, zero), a));
    neg1 = R::or_(neg1, R::and_(R::eq(b, zero), b));
  }
  const bool hit = R::any(R::or_(R::or_(nan0, nan1), R::or_(neg0, neg1)));
  _mm256_zeroupper();
  *m = i;
  return hit;
}
#endif

// True when x[0..n) holds a NaN or a -0 (never for bytes), checked with
// the instruction set I.
template <Isa I, class T>
bool has_nan_or_negzero(const T *x, index_t n) {
  if constexpr (std::numeric_limits<T>::is_integer) {
    return (void)x, (void)n, false;
  } else {
    index_t i = 0;
#if VXMEX_HAVE_AVX
    if constexpr (I == Isa::avx)
      if (nan_or_negzero_avx(x, n, &i)) return true;
#endif
#if defined(__SSE2__)
    if constexpr (I != Isa::scalar) {
      using R = V128<T>;
      auto acc = R::zero();
      // NaN: unordered with itself; -0: equal to zero with the sign bit set.
      for (; i + R::lanes <= n; i += R::lanes) acc = R::or_(acc, R::odd(R::load(x + i)));
      if (R::any(acc)) return true;
    }
#endif
    for (; i < n; ++i)
      if (x[i] != x[i] || (x[i] == 0 && std::signbit(x[i]))) return true;
    return false;
  }
}

// Checks the rows [ylo, yhi] of every plane from z on, in storage order,
// just ahead of their being read: the rows that one block of the output
// reads (all of them for a block of whole planes).  Rows of at most
// kAheadBytes are short streams for the processor's own prefetching: the
// rows after those checked, kAheadBytes of them, are fetched into the
// cache meanwhile (measured on 256^3: 3 x 3 x 3 about 8 % faster, 15 x 15
// x 1 18 %, 5 x 5 x 1 25 %; one to four rows of 256 alike, eight less;
// on rows of 4096, fetching a row ahead made 31 x 31 8 % slower).
template <class Op>
struct Scan {
  using T = typename Op::value;
  static constexpr index_t kAheadBytes = 4096;
  const T *img;
  index_t nx, ny, nz, ylo, yhi;
  index_t z, y;    // the next row to check
  index_t fz, fy;  // the next row to fetch
  bool short_rows;
  Scan(const T *img_, Triple d, index_t ylo_, index_t yhi_, index_t z0)
      : img(img_), nx(d.nx), ny(d.ny), nz(d.nz), ylo(ylo_), yhi(yhi_), z(z0), y(ylo_), fz(z0),
        fy(ylo_), short_rows(d.nx * index_t(sizeof(T)) <= kAheadBytes) {}
  // False when a row up to row yt of plane zt holds a NaN or a -0.
  bool upto(index_t yt, index_t zt) {
    while (z < zt || (z == zt && y <= yt)) {
      const index_t last = z < zt ? yhi : yt;
      if (has_nan_or_negzero<Op::isa>(img + nx * (y + ny * z), nx * (last - y + 1))) return false;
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
    for (; fz < nz && ahead * nx * index_t(sizeof(T)) < kAheadBytes; ++ahead) {
      const char *row = reinterpret_cast<const char *>(img + nx * (fy + ny * fz));
      for (index_t b = 0; b < nx * index_t(sizeof(T)); b += 64)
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
