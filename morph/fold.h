// The general path: any weights, any image, exactly the per-voxel fold.
//
// Every output voxel is the fold of its own value and then w * image[q] for
// every kernel element (l, m, n), l outermost and n innermost, skipping
// zero weights and neighbours outside the image.  Voxels are independent,
// so the loops are interchanged: for each image row, the applied elements
// whose rows lie inside the image are gathered in kernel order (in chunks
// of kChunk); the voxels whose every element of the chunk falls inside the
// row are folded in register tiles, the few border voxels one by one.
// Cost: voxels x applied elements, one multiply and one step each.  No
// scratch.  (When weight and neighbour are both NaN, x86 gives the product
// the weight's payload; products are formed as w * x throughout.)
#ifndef VXMEX_MORPH_FOLD_H
#define VXMEX_MORPH_FOLD_H

#include <cstring>

#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "row_extremes.h"

namespace vxmex::morph {

// Linear index of (i, j, k), or -1 when a subscript lies outside d.
inline index_t index_l(index_t i, index_t j, index_t k, const Triple &d) {
  if (i < 0 || j < 0 || k < 0 || i >= d.nx || j >= d.ny || k >= d.nz) return -1;
  return i + d.nx * (j + d.ny * k);
}

namespace detail {

// Applied elements gathered for one image row: the neighbour row of each
// (shifted by its offset along the first axis), its shift and its weight.
struct ElementChunk {
  enum { kChunk = 256 };
  const double *src[kChunk];
  index_t dx[kChunk];
  double w[kChunk];
  int n = 0;
};

// Folds the chunk's elements, in order, into one output row of length nx.
template <class Op>
void fold_chunk(double *out, index_t nx, const ElementChunk &c, Isa isa) {
  // Voxels in [lo, hi) have every neighbour of the chunk inside the row.
  index_t lo = 0, hi = nx;
  for (int t = 0; t < c.n; ++t) {
    if (-c.dx[t] > lo) lo = -c.dx[t];
    if (nx - c.dx[t] < hi) hi = nx - c.dx[t];
  }
  if (lo > nx) lo = nx;
  if (hi < lo) hi = lo;
  for (index_t i = 0; i < nx; ++i) {
    if (i == lo) i = hi;  // the interior is done below
    if (i >= nx) break;
    double o = out[i];
    for (int t = 0; t < c.n; ++t) {
      const index_t ii = i + c.dx[t];
      if (ii >= 0 && ii < nx) o = Op::step(o, c.w[t] * c.src[t][i]);
    }
    out[i] = o;
  }
  fold_rows<Op>(out, c.src, c.w, c.n, lo, hi, isa);
}

// Each output row is copied from the image just before it is folded, so
// out may hold anything on entry.
template <class Op>
void fold(const double *img, Triple d, const double *ker, Triple kd, double *out, Isa isa) {
  const index_t cx = kd.nx / 2, cy = kd.ny / 2, cz = kd.nz / 2;
  // Shifts along the first axis that reach inside a row at all.
  const index_t l0 = cx - d.nx + 1 > 0 ? cx - d.nx + 1 : 0;
  const index_t l1 = cx + d.nx < kd.nx ? cx + d.nx : kd.nx;
  ElementChunk c;
  for (index_t k = 0; k < d.nz; ++k) {
    const index_t n0 = cz - k > 0 ? cz - k : 0;
    const index_t n1 = d.nz + cz - k < kd.nz ? d.nz + cz - k : kd.nz;
    for (index_t j = 0; j < d.ny; ++j) {
      const index_t m0 = cy - j > 0 ? cy - j : 0;
      const index_t m1 = d.ny + cy - j < kd.ny ? d.ny + cy - j : kd.ny;
      const index_t s0 = index_l(0, j, k, d);
      double *orow = out + s0;
      const double *irow = img + s0;
      std::memcpy(orow, irow, sizeof(double) * std::size_t(d.nx));
      c.n = 0;
      for (index_t l = l0; l < l1; ++l)
        for (index_t m = m0; m < m1; ++m)
          for (index_t q = n0; q < n1; ++q) {
            const double w = ker[index_l(l, m, q, kd)];
            if (w == 0) continue;
            c.dx[c.n] = l - cx;
            c.src[c.n] = irow + ((l - cx) + d.nx * ((m - cy) + d.ny * (q - cz)));
            c.w[c.n] = w;
            if (++c.n == ElementChunk::kChunk) {
              fold_chunk<Op>(orow, d.nx, c, isa);
              c.n = 0;
            }
          }
      if (c.n > 0) fold_chunk<Op>(orow, d.nx, c, isa);
    }
  }
}

}  // namespace detail
}  // namespace vxmex::morph

#endif
