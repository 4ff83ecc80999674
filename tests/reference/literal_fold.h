// The kernel pass written as plainly as it reads: every voxel, every
// kernel element in order, one fold step each.  The reference that tests
// and benchmarks compare the fast paths with.
#ifndef VXMEX_REFERENCE_LITERAL_FOLD_H
#define VXMEX_REFERENCE_LITERAL_FOLD_H

#include <vector>

#include "kernel/types.h"

namespace vxmex::reference {

using vxmex::index_t;
using vxmex::Triple;

inline index_t plain_index(index_t i, index_t j, index_t k, Triple d) {
  if (i < 0 || j < 0 || k < 0 || i >= d.nx || j >= d.ny || k >= d.nz) return -1;
  return i + d.nx * (j + d.ny * k);
}

// One voxel's fold: every kernel element in order, one step each, into o.
// The weight is taken as T (a float image rounds it to float) and the
// product formed in T; images of bool and bytes take weights of 0 and 1.
template <class T>
void fold_voxel(const std::vector<T> &img, Triple d, const std::vector<double> &ker, Triple kd,
                bool dilate, index_t i, index_t j, index_t k, T &o) {
  const index_t cx = kd.nx / 2, cy = kd.ny / 2, cz = kd.nz / 2;
  for (index_t l = 0; l < kd.nx; ++l)
    for (index_t m = 0; m < kd.ny; ++m)
      for (index_t n = 0; n < kd.nz; ++n) {
        const index_t q = plain_index(i + l - cx, j + m - cy, k + n - cz, d);
        if (q < 0) continue;
        const T w = static_cast<T>(ker[static_cast<std::size_t>(plain_index(l, m, n, kd))]);
        if (w == 0) continue;
        const T p = static_cast<T>(w * img[static_cast<std::size_t>(q)]);
        if (dilate)
          o = (o > p) ? o : p;
        else
          o = (o > p) ? p : o;
      }
}

// Voxels with the first subscript outermost, the running value in the output.
template <class T>
std::vector<T> literal_fold(const std::vector<T> &img, Triple d, const std::vector<double> &ker,
                            Triple kd, bool dilate) {
  std::vector<T> out = img;
  for (index_t i = 0; i < d.nx; ++i)
    for (index_t j = 0; j < d.ny; ++j)
      for (index_t k = 0; k < d.nz; ++k)
        fold_voxel(img, d, ker, kd, dilate, i, j, k, out[static_cast<std::size_t>(plain_index(i, j, k, d))]);
  return out;
}

// The same fold with the voxels in storage order (third subscript
// outermost) and the running value in a local: a direct loop that is kind
// to the cache, the baseline a plain implementation would reach.
inline std::vector<double> direct_loop(const std::vector<double> &img, Triple d,
                                       const std::vector<double> &ker, Triple kd, bool dilate) {
  std::vector<double> out = img;
  for (index_t k = 0; k < d.nz; ++k)
    for (index_t j = 0; j < d.ny; ++j)
      for (index_t i = 0; i < d.nx; ++i) {
        double o = out[plain_index(i, j, k, d)];
        fold_voxel(img, d, ker, kd, dilate, i, j, k, o);
        out[plain_index(i, j, k, d)] = o;
      }
  return out;
}

}  // namespace vxmex::reference

#endif
