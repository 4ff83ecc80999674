// One pass over a label image: voxel count, bounding box and coordinate
// sums of every label 1 .. count.
//
// Labels are read through byte strides (any view).  A value outside
// 0 .. count, or a float label that is not whole, stops the pass at the
// first such voxel in C order and reports its position.
#ifndef VXMEX_PYTHON_STATS_H
#define VXMEX_PYTHON_STATS_H

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace vxmex_python {

struct Stats {
  std::int64_t *voxels;  // count
  std::int64_t *bbox;    // count x ndim x 2
  double *sums;          // count x ndim
};

// shape/strides of ndim <= 3 axes; returns -1 when every value was a
// label, else the C-order index of the first that was not.
template <class L>
std::int64_t label_stats(const char *base, int ndim, const std::int64_t *shape, const std::int64_t *strides,
                         std::int64_t count, Stats s) {
  std::int64_t n[3] = {1, 1, 1}, st[3] = {0, 0, 0};
  for (int a = 0; a < ndim; ++a) {
    n[3 - ndim + a] = shape[a];
    st[3 - ndim + a] = strides[a];
  }
  const int lead = 3 - ndim;  // padded axes come first
  for (std::int64_t i = 0; i < count * ndim; ++i) {
    s.bbox[2 * i] = -1;
    s.bbox[2 * i + 1] = -1;
    s.sums[i] = 0;
  }
  for (std::int64_t i = 0; i < count; ++i) s.voxels[i] = 0;
  for (std::int64_t i = 0; i < n[0]; ++i)
    for (std::int64_t j = 0; j < n[1]; ++j) {
      const char *row = base + i * st[0] + j * st[1];
      for (std::int64_t k = 0; k < n[2]; ++k) {
        const L v = *reinterpret_cast<const L *>(row + k * st[2]);
        if (v == 0) continue;
        std::int64_t l;
        if constexpr (std::is_floating_point_v<L>) {
          if (!(v >= 1 && v <= static_cast<L>(count) && std::floor(v) == v)) return (i * n[1] + j) * n[2] + k;
          l = static_cast<std::int64_t>(v);
        } else {
          if (v < 0 || static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(count))
            return (i * n[1] + j) * n[2] + k;
          l = static_cast<std::int64_t>(v);
        }
        const std::int64_t at[3] = {i, j, k};
        const std::int64_t c = l - 1;
        ++s.voxels[c];
        for (int a = 0; a < ndim; ++a) {
          const std::int64_t x = at[lead + a];
          std::int64_t *b = s.bbox + 2 * (c * ndim + a);
          if (b[0] < 0) b[0] = x;  // C order: the first visit is the least i
          if (x < b[0]) b[0] = x;
          if (x > b[1]) b[1] = x;
          s.sums[c * ndim + a] += static_cast<double>(x);
        }
      }
    }
  return -1;
}

}  // namespace vxmex_python

#endif
