// The kernel pass written as plainly as it reads: every voxel, every
// kernel element in order, one fold step each.  The reference that tests
// and benchmarks compare the fast paths with.
#ifndef VXMEX_TESTS_MORPH_LITERAL_FOLD_H
#define VXMEX_TESTS_MORPH_LITERAL_FOLD_H

#include <vector>

#include "morph/do_it.h"

namespace vxmorph_ref {

using vxmorph::index_t;
using vxmorph::Triple;

inline index_t plain_index(index_t i, index_t j, index_t k, Triple d) {
  if (i < 0 || j < 0 || k < 0 || i >= d.nx || j >= d.ny || k >= d.nz) return -1;
  return i + d.nx * (j + d.ny * k);
}

inline std::vector<double> literal_fold(const std::vector<double> &img, Triple d,
                                        const std::vector<double> &ker, Triple kd, bool dilate) {
  std::vector<double> out = img;
  const index_t cx = kd.nx / 2, cy = kd.ny / 2, cz = kd.nz / 2;
  for (index_t i = 0; i < d.nx; ++i)
    for (index_t j = 0; j < d.ny; ++j)
      for (index_t k = 0; k < d.nz; ++k) {
        const index_t s = plain_index(i, j, k, d);
        for (index_t l = 0; l < kd.nx; ++l)
          for (index_t m = 0; m < kd.ny; ++m)
            for (index_t n = 0; n < kd.nz; ++n) {
              const index_t q = plain_index(i + l - cx, j + m - cy, k + n - cz, d);
              if (q < 0) continue;
              const double w = ker[plain_index(l, m, n, kd)];
              if (w == 0) continue;
              const double p = w * img[q];
              const double o = out[s];
              if (dilate)
                out[s] = (o > p) ? o : p;
              else
                out[s] = (o > p) ? p : o;
            }
      }
  return out;
}

}  // namespace vxmorph_ref

#endif
