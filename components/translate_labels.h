// The output: every row written from its runs, with the component
// numbers that the table gives their labels.
#ifndef VXMEX_COMPONENTS_TRANSLATE_LABELS_H
#define VXMEX_COMPONENTS_TRANSLATE_LABELS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "../kernel/cancel.h"
#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "run_stream.h"

namespace vxmex::components::detail {

// row[x] = diff[0] + ... + diff[x] for x < nx, and diff[0..nx] zeroed.
// Sums wrap (the marks of a run cancel), and with signed_numbers every sum
// is below 2^31 (what a conversion to double needs; a 32-bit integer
// output takes the wrapped sums as they are).  I: scalar, or SSE2 where
// the build has it.
template <Isa I, class Label, class Out>
inline void running_sum(Label *diff, index_t nx, Out *row, [[maybe_unused]] bool signed_numbers) {
  Label sum = 0;
  index_t x = 0;
#ifdef __SSE2__
  constexpr bool to_double = std::is_same_v<Out, double>, to_int32 = std::is_integral_v<Out> && sizeof(Out) == 4;
  if (I != Isa::scalar && sizeof(Label) == 4 && (to_double || to_int32) && (signed_numbers || to_int32)) {
    __m128i carry = _mm_setzero_si128();
    for (; x + 4 <= nx; x += 4) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(diff + x));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(diff + x), _mm_setzero_si128());
      v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
      v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
      v = _mm_add_epi32(v, carry);
      carry = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
      if constexpr (to_double) {
        _mm_storeu_pd(row + x, _mm_cvtepi32_pd(v));
        _mm_storeu_pd(row + x + 2, _mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v)));
      } else if constexpr (to_int32) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + x), v);
      }
    }
    sum = static_cast<Label>(static_cast<std::uint32_t>(_mm_cvtsi128_si32(carry)));
  }
#endif
  for (; x < nx; ++x) {
    sum += diff[x];
    diff[x] = 0;
    row[x] = static_cast<Out>(sum);
  }
  diff[nx] = 0;
}

// Writes the output from the run stream, last row first.  The records of
// the rows before row j lie below the bytes of output row j (each row's
// records take at most 8*nx bytes), and row j's own records are read (or
// copied out) before the row is written, so a stream that shares the
// output's storage is read before it is overwritten.  row_copy holds a
// row's records; diff holds nx + 1 zeros and is left so.  count is the
// number of components; number(l) is the component number of label l.  Stops
// with cancelled, the output part written, once stop() answers yes (asked
// every kPollVoxels voxels or so).  isa: the call's instruction set.
template <class Label, class Out, class Number, class Stop>
Status translate_labels(const RunStream<Label> &s, index_t nx, index_t rows, const Number &number,
                        Label count, Out *out, Label *row_copy, Label *diff, const Stop &stop, Isa isa) {
  const bool signed_numbers = static_cast<std::uint64_t>(count) < (1ull << 31);
  const index_t K = kRecordFields;
  const index_t poll_rows = std::max<index_t>(1, kPollVoxels / nx);
  index_t end = s.used;  // one past the current row's count
  for (index_t j = rows - 1; j >= 0; --j) {
    if (j % poll_rows == 0 && stop()) return Status::cancelled;
    const index_t k = static_cast<index_t>(get(s.w + end - 1));
    const index_t begin = end - 1 - K * k;
    end = begin;
    Out *row = out + nx * j;
    // Long runs and gaps in a long row: fill them.  A row of one mask word
    // or less (a block's, say) is summed: the calls that fill it cost more
    // (measured on 64^3 blocks of 512^3 blobs: labelling 8 % faster).
    if (8 * k < nx && nx > 64) {
      std::memcpy(row_copy, s.w + begin, static_cast<std::size_t>(K * k) * sizeof(Label));
      std::memset(static_cast<void *>(row), 0, static_cast<std::size_t>(nx) * sizeof(Out));
      for (index_t i = 0; i < k; ++i) {
        const Label *rec = row_copy + K * i;
        const Out v = static_cast<Out>(number(rec[2]));
        const index_t x0 = static_cast<index_t>(rec[0]), x1 = static_cast<index_t>(rec[1]);
        for (index_t x = x0; x <= x1; ++x) row[x] = v;
      }
      continue;
    }
    // Short runs: each adds its number at its first voxel and takes it off
    // after its last; a running sum along the row then gives every voxel's
    // number with no branch per run.  The records are read in place: all
    // of them before the row is written.
    for (index_t i = 0; i < k; ++i) {
      const Label *rec = s.w + begin + K * i;
      const Label v = number(get(rec + 2));
      diff[get(rec)] += v;
      diff[get(rec + 1) + 1] -= v;
    }
    if (isa == Isa::scalar)
      running_sum<Isa::scalar>(diff, nx, row, signed_numbers);
    else
      running_sum<Isa::sse2>(diff, nx, row, signed_numbers);
  }
  return Status::ok;
}

}  // namespace vxmex::components::detail

#endif
