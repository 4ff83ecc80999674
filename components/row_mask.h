// A row of the image as a bit mask, one bit per voxel, and the bit scans
// that read its runs (maximal stretches of foreground along x).
#ifndef VXMEX_COMPONENTS_ROW_MASK_H
#define VXMEX_COMPONENTS_ROW_MASK_H

#include <cstdint>

#include "../kernel/simd.h"
#include "../kernel/types.h"

namespace vxmex::components::detail {

// Bit k of word w of a row mask is voxel 64w+k; bits past the row are 0.
inline index_t mask_words(index_t nx) { return (nx + 63) / 64; }

// Foreground is every value that does not compare equal to 0.
inline void build_mask(const double *row, index_t nx, std::uint64_t *m) {
  index_t w = 0;
  for (; (w + 1) * 64 <= nx; ++w) {
    const double *r = row + w * 64;
    std::uint64_t bits = 0;
#ifdef __SSE2__
    const __m128d zero = _mm_setzero_pd();
    for (int k = 0; k < 64; k += 16) {
      __m128 q[4];
      for (int i = 0; i < 4; ++i) {
        const __m128d a = _mm_cmpneq_pd(_mm_loadu_pd(r + k + 4 * i), zero);
        const __m128d b = _mm_cmpneq_pd(_mm_loadu_pd(r + k + 4 * i + 2), zero);
        q[i] = _mm_shuffle_ps(_mm_castpd_ps(a), _mm_castpd_ps(b), _MM_SHUFFLE(2, 0, 2, 0));
      }
      const __m128i lo = _mm_packs_epi32(_mm_castps_si128(q[0]), _mm_castps_si128(q[1]));
      const __m128i hi = _mm_packs_epi32(_mm_castps_si128(q[2]), _mm_castps_si128(q[3]));
      bits |= static_cast<std::uint64_t>(
                  static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi))))
              << k;
    }
#else
    for (int k = 0; k < 64; ++k) bits |= static_cast<std::uint64_t>(r[k] != 0.0) << k;
#endif
    m[w] = bits;
  }
  if (w * 64 < nx) {
    std::uint64_t bits = 0;
    for (index_t k = 0; w * 64 + k < nx; ++k)
      bits |= static_cast<std::uint64_t>(row[w * 64 + k] != 0.0) << k;
    m[w] = bits;
  }
}

// First set (or clear) bit at or after x; nwords*64 when there is none.
inline index_t next_set(const std::uint64_t *m, index_t nwords, index_t x) {
  index_t w = x >> 6;
  if (w >= nwords) return nwords * 64;
  std::uint64_t v = m[w] & (~0ull << (x & 63));
  while (!v) {
    if (++w >= nwords) return nwords * 64;
    v = m[w];
  }
  return w * 64 + __builtin_ctzll(v);
}

inline index_t next_clear(const std::uint64_t *m, index_t nwords, index_t x) {
  index_t w = x >> 6;
  if (w >= nwords) return nwords * 64;
  std::uint64_t v = ~m[w] & (~0ull << (x & 63));
  while (!v) {
    if (++w >= nwords) return nwords * 64;
    v = ~m[w];
  }
  return w * 64 + __builtin_ctzll(v);
}

}  // namespace vxmex::components::detail

#endif
