// The output: every row written from its runs, with the component
// numbers that the table gives their labels.
#ifndef VXMEX_COMPONENTS_TRANSLATE_LABELS_H
#define VXMEX_COMPONENTS_TRANSLATE_LABELS_H

#include <cstring>

#include "../kernel/types.h"
#include "run_stream.h"

namespace vxmex::components::detail {

// Writes the output from the run stream, last row first.  The records of
// the rows before row j lie below the bytes of output row j (each row's
// records take at most 8*nx bytes), and row j's own records are copied
// out before the row is written, so a stream that shares the output's
// storage is read before it is overwritten.  row_copy holds a row's
// records; diff holds nx + 1 zeros and is left so.
template <class Label>
void translate_labels(const RunStream<Label> &s, index_t nx, index_t rows, const Label *number,
                      double *out, Label *row_copy, Label *diff) {
  const index_t K = kRecordFields;
  index_t end = s.used;  // one past the current row's count
  for (index_t j = rows - 1; j >= 0; --j) {
    const index_t k = static_cast<index_t>(get(s.w + end - 1));
    const index_t begin = end - 1 - K * k;
    std::memcpy(row_copy, s.w + begin, static_cast<std::size_t>(K * k) * sizeof(Label));
    end = begin;
    double *row = out + nx * j;
    if (8 * k < nx) {  // long runs and gaps: fill them
      std::memset(row, 0, static_cast<std::size_t>(nx) * sizeof(double));
      for (index_t i = 0; i < k; ++i) {
        const Label *rec = row_copy + K * i;
        const double v = static_cast<double>(number[rec[2]]);
        const index_t x0 = static_cast<index_t>(rec[0]), x1 = static_cast<index_t>(rec[1]);
        for (index_t x = x0; x <= x1; ++x) row[x] = v;
      }
      continue;
    }
    // Short runs: each adds its number at its first voxel and takes it off
    // after its last; a running sum along the row then gives every voxel's
    // number with no branch per run.
    for (index_t i = 0; i < k; ++i) {
      const Label *rec = row_copy + K * i;
      const Label v = number[rec[2]];
      diff[rec[0]] += v;
      diff[rec[1] + 1] -= v;
    }
    Label sum = 0;
    for (index_t x = 0; x < nx; ++x) {
      sum += diff[x];
      diff[x] = 0;
      row[x] = static_cast<double>(sum);
    }
    diff[nx] = 0;
  }
}

}  // namespace vxmex::components::detail

#endif
