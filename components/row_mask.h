// A row of the image as a bit mask, one bit per voxel, and the bit scans
// that read its runs (maximal stretches of foreground along x).
#ifndef VXMEX_COMPONENTS_ROW_MASK_H
#define VXMEX_COMPONENTS_ROW_MASK_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "run_stream.h"

namespace vxmex::components::detail {

// Bit k of word w of a row mask is voxel 64w+k; bits past the row are 0.
inline index_t mask_words(index_t nx) { return (nx + 63) / 64; }

#ifdef __SSE2__
// Bits 0..15: which of the 16 elements at p are not 0 (NaN is not 0).
// Integers compare equal to zero lane by lane, the lanes of 64 bits as
// both their halves; the compare results are packed to bytes.
template <class Mask>
__attribute__((always_inline)) inline unsigned nonzero16(const Mask *p) {
  const __m128i zero = _mm_setzero_si128();
  const auto at = [p](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p) + i); };
  if constexpr (std::is_same_v<Mask, double> || (std::is_integral_v<Mask> && sizeof(Mask) == 8)) {
    __m128 q[4];
    for (int i = 0; i < 4; ++i) {
      __m128i a, b;
      if constexpr (std::is_same_v<Mask, double>) {
        a = _mm_castpd_si128(_mm_cmpneq_pd(_mm_loadu_pd(p + 4 * i), _mm_setzero_pd()));
        b = _mm_castpd_si128(_mm_cmpneq_pd(_mm_loadu_pd(p + 4 * i + 2), _mm_setzero_pd()));
      } else {  // equal halves: the lane is 0; either half not: it is not
        const __m128i ea = _mm_cmpeq_epi32(at(2 * i), zero), eb = _mm_cmpeq_epi32(at(2 * i + 1), zero);
        a = _mm_andnot_si128(_mm_and_si128(ea, _mm_shuffle_epi32(ea, _MM_SHUFFLE(2, 3, 0, 1))), _mm_set1_epi32(-1));
        b = _mm_andnot_si128(_mm_and_si128(eb, _mm_shuffle_epi32(eb, _MM_SHUFFLE(2, 3, 0, 1))), _mm_set1_epi32(-1));
      }
      q[i] = _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0));
    }
    const __m128i lo = _mm_packs_epi32(_mm_castps_si128(q[0]), _mm_castps_si128(q[1]));
    const __m128i hi = _mm_packs_epi32(_mm_castps_si128(q[2]), _mm_castps_si128(q[3]));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
  } else if constexpr (std::is_same_v<Mask, float> || sizeof(Mask) == 4) {
    __m128i q[4];
    for (int i = 0; i < 4; ++i) {
      if constexpr (std::is_same_v<Mask, float>)
        q[i] = _mm_castps_si128(_mm_cmpneq_ps(_mm_loadu_ps(p + 4 * i), _mm_setzero_ps()));
      else
        q[i] = _mm_cmpeq_epi32(at(i), zero);
    }
    const unsigned m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]))));
    return std::is_same_v<Mask, float> ? m : ~m & 0xffffu;
  } else if constexpr (sizeof(Mask) == 2) {
    const __m128i e = _mm_packs_epi16(_mm_cmpeq_epi16(at(0), zero), _mm_cmpeq_epi16(at(1), zero));
    return ~static_cast<unsigned>(_mm_movemask_epi8(e)) & 0xffffu;
  } else {
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(at(0), zero))) & 0xffffu;
  }
}
#endif

// Foreground is every value that does not compare equal to 0.  I: the
// instruction set (scalar, or SSE2 compares where the build has them).
template <Isa I, class Mask>
__attribute__((always_inline)) inline void build_mask(const Mask *row, index_t nx, std::uint64_t *m) {
  index_t w = 0;
  for (; (w + 1) * 64 <= nx; ++w) {
    const Mask *r = row + w * 64;
    std::uint64_t bits = 0;
#ifdef __SSE2__
    if constexpr (I != Isa::scalar) {
      for (int k = 0; k < 64; k += 16) bits |= static_cast<std::uint64_t>(nonzero16(r + k)) << k;
      m[w] = bits;
      continue;
    }
#endif
    for (int k = 0; k < 64; ++k) bits |= static_cast<std::uint64_t>(r[k] != Mask(0)) << k;
    m[w] = bits;
  }
  if (w * 64 < nx) {
    std::uint64_t bits = 0;
    for (index_t k = 0; w * 64 + k < nx; ++k)
      bits |= static_cast<std::uint64_t>(row[w * 64 + k] != Mask(0)) << k;
    m[w] = bits;
  }
}

// The number of runs in a row mask of nwords words.
inline index_t count_starts(const std::uint64_t *m, index_t nwords) {
  index_t runs = 0;
  std::uint64_t carry = 0;
  for (index_t w = 0; w < nwords; ++w) {
    runs += __builtin_popcountll(m[w] & ~(m[w] << 1 | carry));
    carry = m[w] >> 63;
  }
  return runs;
}
// Writes the first and the last x of every run of the row mask m (nwords
// words, the bits past the row clear) into the records from field `at` on
// (their label fields are left as they are); returns the number of runs.
// The runs' starts and ends come a word at a time, so that the loops
// branch per word and per run, not per stretch of voxels.
template <class Label>
__attribute__((always_inline)) inline index_t row_runs(const std::uint64_t *m, index_t nwords, Label *fields,
                                                       index_t at) {
  index_t starts = 0, ends = 0;
  std::uint64_t carry = 0;
  for (index_t w = 0; w < nwords; ++w) {
    const std::uint64_t v = m[w], next = w + 1 < nwords ? m[w + 1] : 0;
    std::uint64_t s = v & ~(v << 1 | carry), e = v & ~(v >> 1 | next << 63);
    carry = v >> 63;
    for (; s; s &= s - 1) put(fields + at + kRecordFields * starts++, static_cast<Label>(w * 64 + __builtin_ctzll(s)));
    for (; e; e &= e - 1) put(fields + at + kRecordFields * ends++ + 1, static_cast<Label>(w * 64 + __builtin_ctzll(e)));
  }
  return starts;
}

// The one walk of a row's runs, for the scan (labelling.h, settle.h):
// writes the runs of the row mask (nw words) into records from field out
// on, then calls f(x0, x1) for each in x order, which gives the run's
// label, 0 when it cannot; false then.  out moves past the records.
template <class Label, class F>
__attribute__((always_inline)) inline bool for_each_run(const std::uint64_t *mask, index_t nw, Label *base,
                                                        index_t &out, const F &f) {
  const index_t runs = row_runs(mask, nw, base, out);
  for (index_t i = 0; i < runs; ++i, out += kRecordFields) {
    const Label r = f(static_cast<index_t>(get(base + out)), static_cast<index_t>(get(base + out + 1)));
    if (!r) return false;
    put(base + out + 2, r);
  }
  return true;
}

// Bit k: whether p[w + k] differs from p[w + k - 1], for k from
// max(w, 1) - w to e - w - 1 (e <= w + 64); the other bits clear.
template <Isa I, class Label>
__attribute__((always_inline)) inline std::uint64_t label_changes(const Label *p, index_t w, index_t e) {
  std::uint64_t m = 0;
  index_t i = std::max<index_t>(w, 1);
#ifdef __SSE2__
  // Whole words, 16 bytes at a time: the labels' bits against their
  // predecessors' (labels are whole numbers, so doubles compare alike).
  if (I != Isa::scalar && e == w + 64 && w > 0) {
    constexpr int per = 16 / static_cast<int>(sizeof(Label));
    for (int k = 0; k < 64; k += per) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + w + k));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + w + k - 1));
      const __m128i eq = _mm_cmpeq_epi32(a, b);
      unsigned bits;
      if constexpr (sizeof(Label) == 4)
        bits = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(eq)));
      else  // both halves equal
        bits = static_cast<unsigned>(_mm_movemask_pd(
            _mm_castsi128_pd(_mm_and_si128(eq, _mm_shuffle_epi32(eq, _MM_SHUFFLE(2, 3, 0, 1))))));
      m |= static_cast<std::uint64_t>(~bits & ((1u << per) - 1)) << k;
    }
    return m;
  }
#endif
  for (; i < e; ++i) m |= static_cast<std::uint64_t>(p[i] != p[i - 1]) << (i - w);
  return m;
}

// Calls f(begin, end, l) for every maximal run [begin, end) of equal
// labels l of p[0..n), in order.  f may rewrite the run it is given (the
// next run's start is compared before).
template <Isa I, class Label, class F>
void for_runs(const Label *p, index_t n, const F &f) {
  index_t begin = 0;
  for (index_t w = 0; w < n; w += 64) {
    for (std::uint64_t m = label_changes<I>(p, w, std::min(n, w + 64)); m; m &= m - 1) {
      const index_t start = w + __builtin_ctzll(m);
      f(begin, start, p[begin]);
      begin = start;
    }
  }
  if (n > 0) f(begin, n, p[begin]);
}

// Replaces every label l of p[0..n) by its number, which number(l, v)
// sets in v, called once per maximal run of equal labels, in order; when
// it answers false, stops there (the 64 labels of the run's stretch and
// those after it unchanged) and returns false.  64 labels at a time:
// each run's number enters as a step at its first label, and a running
// sum along the 64 writes them, so that no branch depends on the lengths
// of the runs (a fill per run mispredicts about once a run; measured on
// 64^3 blocks of 512^3 blobs: writing took 1.4 times as long).  Numbers
// are whole and below 2^53, so the sums of double labels are exact.
template <Isa I, class Label, class F>
bool number_runs(Label *p, index_t n, const F &number) {
  using Bits = std::conditional_t<sizeof(Label) == 4, std::uint32_t, std::uint64_t>;
  const auto bits = [](Label v) {
    if constexpr (std::is_floating_point_v<Label>)
      return static_cast<Bits>(static_cast<std::int64_t>(v));
    else
      return static_cast<Bits>(v);
  };
  const auto label_of = [](Bits v) {
    if constexpr (std::is_floating_point_v<Label>)
      return static_cast<Label>(static_cast<std::int64_t>(v));
    else
      return static_cast<Label>(v);
  };
  Bits step[64] = {};
  Bits before = 0, sum = 0;
  Label last = Label(0);  // the label before the 64, as it was (its place holds its number by now)
  for (index_t w = 0; w < n; w += 64) {
    const index_t e = std::min(n, w + 64);
    std::uint64_t m = (label_changes<I>(p, w, e) & ~1ull) | (w == 0 || p[w] != last ? 1u : 0u);
    last = p[e - 1];
    for (; m; m &= m - 1) {
      const int k = __builtin_ctzll(m);
      Label l;
      if (!number(p[w + k], l)) return false;
      const Bits v = bits(l);
      step[k] = v - before;
      before = v;
    }
    index_t k = 0;
#ifdef __SSE2__
    if constexpr (I != Isa::scalar && std::is_integral_v<Label>) {
      // Four (two) sums at a time: each lane adds the lanes before it,
      // then the carry of the sums before.
      if (e == w + 64) {
        __m128i carry = sizeof(Label) == 4 ? _mm_set1_epi32(static_cast<int>(sum))
                                           : _mm_set1_epi64x(static_cast<long long>(sum));
        for (; k < 64; k += 16 / static_cast<index_t>(sizeof(Label))) {
          __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(step + k));
          _mm_storeu_si128(reinterpret_cast<__m128i *>(step + k), _mm_setzero_si128());
          if constexpr (sizeof(Label) == 4) {
            v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
            v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
            v = _mm_add_epi32(v, carry);
            carry = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
          } else {
            v = _mm_add_epi64(v, _mm_slli_si128(v, 8));
            v = _mm_add_epi64(v, carry);
            carry = _mm_unpackhi_epi64(v, v);
          }
          _mm_storeu_si128(reinterpret_cast<__m128i *>(p + w + k), v);
        }
        std::memcpy(&sum, &carry, sizeof sum);
      }
    }
#endif
    for (; k < e - w; ++k) {
      sum += step[k];
      step[k] = 0;
      p[w + k] = label_of(sum);
    }
  }
  return true;
}

// The same with the instruction set chosen for the call (avx: as sse2).
template <class Label, class F>
void for_runs(Isa isa, const Label *p, index_t n, const F &f) {
  if (isa == Isa::scalar)
    for_runs<Isa::scalar>(p, n, f);
  else
    for_runs<Isa::sse2>(p, n, f);
}

template <class Label, class F>
bool number_runs(Isa isa, Label *p, index_t n, const F &number) {
  return isa == Isa::scalar ? number_runs<Isa::scalar>(p, n, number) : number_runs<Isa::sse2>(p, n, number);
}

}  // namespace vxmex::components::detail

#endif
