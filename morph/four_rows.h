// Long windows along the first axis of four rows at once, at a constant
// cost per voxel whatever the window length.
//
// The four rows are transposed into vectors of four (one voxel of each
// row), so that the sliding extreme along the row (sliding.h: blocks of
// the window's length, suffix extremes from each block's end down, prefix
// extremes along with the window's end) runs on whole vectors, and the
// windows are transposed back into the rows.  About four loads and three
// stores per vector, where box_window (windows.h) takes about twelve loads
// for a window of 31; a stretch of windows at a time, so that the vectors
// stay near the first cache level.  AVX and doubles only.
#ifndef VXMEX_MORPH_FOUR_ROWS_H
#define VXMEX_MORPH_FOUR_ROWS_H

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "row_extremes.h"
#include "scratch.h"
#include "steps.h"
#include "windows.h"

namespace vxmex::morph::detail {

// Windows per stretch of box_window4: whole blocks, about 512, at most n
// (a stretch's items and suffixes then take about 64 * (512 + len) bytes,
// near the size of a first cache level).
inline index_t box_window4_stretch(index_t n, index_t len) {
  return std::min(n, len * std::max<index_t>(1, 512 / len));
}

// Doubles of box_window4's tmp: the transposed rows of a stretch and their
// suffix extremes, aligned.
inline std::size_t box_window4_items(index_t n, index_t len) {
  return sat_add(sat_mul(8, sat_add(std::size_t(box_window4_stretch(n, len)), std::size_t(len))),
                 4);
}

#if VXMEX_HAVE_AVX
// The rows a, b, c, d of a 4 x 4 block become its columns.
VXMEX_TARGET_AVX inline void transpose4(__m256d &a, __m256d &b, __m256d &c, __m256d &d) {
  const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
  const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
  a = _mm256_permute2f128_pd(t0, t2, 0x20);
  b = _mm256_permute2f128_pd(t1, t3, 0x20);
  c = _mm256_permute2f128_pd(t0, t2, 0x31);
  d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// The prefix extreme of box_window4 (items at t, suffixes at h): of the
// items from the start of its block up to the last one taken.
template <class Op>
struct Prefix4 {
  __m256d v;
  index_t taken;  // items of the block taken so far
  // Ready for window b, b at the start of a block.
  VXMEX_TARGET_AVX Prefix4(const double *t, index_t b, index_t len)
      : v(_mm256_load_pd(t + 4 * b)), taken(1) {
    for (index_t k = b + 1; k < b + len - 1; ++k) next(t + 4 * k, len);
  }
  // Takes the next item, at x.
  VXMEX_TARGET_AVX void next(const double *x, index_t len) {
    const __m256d y = _mm256_load_pd(x);
    v = taken == len ? y : avx_step(Op(), v, y);
    taken = taken == len ? 1 : taken + 1;
  }
  // Window i, taking item i + len - 1 (for len 1, item b again at b).
  VXMEX_TARGET_AVX __m256d window(const double *h, const double *t, index_t i, index_t len) {
    next(t + 4 * (i + len - 1), len);
    return avx_step(Op(), _mm256_load_pd(h + 4 * i), v);
  }
  // Windows i .. i + 3 into the rows at dst.
  template <bool Stream = false>
  VXMEX_TARGET_AVX void four(double *const dst[4], const double *h, const double *t, index_t i,
                             index_t len) {
    __m256d a = window(h, t, i, len), b = window(h, t, i + 1, len);
    __m256d c = window(h, t, i + 2, len), d = window(h, t, i + 3, len);
    transpose4(a, b, c, d);
    // Four output rows at once are more than the hardware fetches ahead
    // for (measured on 4096^2, 31 x 31: 5 to 10 % faster); streamed ones
    // are not read.
    if (!Stream)
      for (int r = 0; r < 4; ++r) __builtin_prefetch(dst[r] + i + 256, 1, 3);
    avx_store<Stream>(dst[0] + i, a);
    avx_store<Stream>(dst[1] + i, b);
    avx_store<Stream>(dst[2] + i, c);
    avx_store<Stream>(dst[3] + i, d);
  }
  // Window i alone.
  VXMEX_TARGET_AVX void one(double *const dst[4], const double *h, const double *t, index_t i,
                            index_t len) {
    alignas(32) double w[4];
    _mm256_store_pd(w, window(h, t, i, len));
    for (int r = 0; r < 4; ++r) dst[r][i] = w[r];
  }
};

// box_window4 on windows [i0, i0 + n).
template <class Op, bool Stream>
VXMEX_TARGET_AVX void box_window4_at(double *const rows[4], const double *const from[4], index_t i0,
                                     index_t len, index_t n, double *tmp) {
  double *const dst[4] = {rows[0] + i0, rows[1] + i0, rows[2] + i0, rows[3] + i0};
  const double *const src[4] = {from[0] + i0, from[1] + i0, from[2] + i0, from[3] + i0};
  const index_t items = n + len - 1;
  double *t = align32(tmp);   // item k at t + 4 * k: src[0..3][k]
  double *h = t + 4 * items;  // suffix extremes of the blocks, items [0, n)
  index_t k = 0;
  for (; k + 4 <= items; k += 4) {
    __m256d a = _mm256_loadu_pd(src[0] + k), b = _mm256_loadu_pd(src[1] + k);
    __m256d c = _mm256_loadu_pd(src[2] + k), d = _mm256_loadu_pd(src[3] + k);
    transpose4(a, b, c, d);
    _mm256_store_pd(t + 4 * k, a);
    _mm256_store_pd(t + 4 * k + 4, b);
    _mm256_store_pd(t + 4 * k + 8, c);
    _mm256_store_pd(t + 4 * k + 12, d);
  }
  for (; k < items; ++k)
    for (int r = 0; r < 4; ++r) t[4 * k + r] = src[r][k];
  // Blocks of len items from item 0; the suffixes of the blocks that
  // start below n, from each block's end down, two blocks at a time so
  // that their chains of steps overlap (an odd last block twice over).
  for (index_t b0 = 0; b0 < n; b0 += 2 * len) {
    const index_t b1 = b0 + len < n ? b0 + len : b0;
    const double *x = t + 4 * b0, *y = t + 4 * b1;
    double *hx = h + 4 * b0, *hy = h + 4 * b1;
    __m256d sx = _mm256_load_pd(x + 4 * (len - 1)), sy = _mm256_load_pd(y + 4 * (len - 1));
    _mm256_store_pd(hx + 4 * (len - 1), sx);
    _mm256_store_pd(hy + 4 * (len - 1), sy);
    for (index_t o = 4 * (len - 2); o >= 0; o -= 4) {
      sx = avx_step(Op(), sx, _mm256_load_pd(x + o));
      sy = avx_step(Op(), sy, _mm256_load_pd(y + o));
      _mm256_store_pd(hx + o, sx);
      _mm256_store_pd(hy + o, sy);
    }
  }
  // Window i is the suffix from item i and the prefix up to item i + len
  // - 1, which is in the next block (or, when i starts a block, is the
  // whole block too).  Two halves of the row, from m on a block's start,
  // in turn, so that their prefixes' chains of steps overlap.
  const index_t m = n / 2 - n / 2 % len;
  Prefix4<Op> pa(t, 0, len), pb(t, m, len);
  index_t i = 0, j = m;
  if (Stream) {  // single windows up to the rows' first 32-byte boundary
    for (const index_t e = lead_to_32(dst[0], m); i < e; ++i) pa.one(dst, h, t, i, len);
    for (const index_t e = m + lead_to_32(dst[0] + m, n - m); j < e; ++j) pb.one(dst, h, t, j, len);
  }
  for (; i + 4 <= m && j + 4 <= n; i += 4, j += 4) {
    pa.template four<Stream>(dst, h, t, i, len);
    pb.template four<Stream>(dst, h, t, j, len);
  }
  for (; i + 4 <= m; i += 4) pa.template four<Stream>(dst, h, t, i, len);
  for (; i < m; ++i) pa.one(dst, h, t, i, len);
  for (; j + 4 <= n; j += 4) pb.template four<Stream>(dst, h, t, j, len);
  for (; j < n; ++j) pb.one(dst, h, t, j, len);
}

// dst[r][i] = extreme of src[r][i .. i + len), r in [0, 4), i in [0, n);
// src[r] is read on [0, n + len - 1).  The rows of dst are stored as store
// says where they lie alike to 32-byte boundaries, else through the cache.
// tmp holds box_window4_items(n, len).  Exact for values without NaN and
// -0, like every flat path.
template <class Op>
VXMEX_TARGET_AVX void box_window4(double *const dst[4], const double *const src[4], index_t len,
                                  index_t n, double *tmp, Store store = Store::cached) {
  static_assert(std::is_same<typename Op::value, double>::value, "four rows of doubles");
  bool stream = store == Store::streamed;
  for (int r = 1; r < 4; ++r) stream = stream && lead_to_32(dst[r], 4) == lead_to_32(dst[0], 4);
  const index_t stretch = box_window4_stretch(n, len);
  for (index_t i0 = 0; i0 < n; i0 += stretch) {
    const index_t count = std::min(stretch, n - i0);
    if (stream)
      box_window4_at<Op, true>(dst, src, i0, len, count, tmp);
    else
      box_window4_at<Op, false>(dst, src, i0, len, count, tmp);
  }
  if (stream) _mm_sfence();
  _mm256_zeroupper();
}
#endif

}  // namespace vxmex::morph::detail

#endif
