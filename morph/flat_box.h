// Flat box kernels: the extreme over the box, one axis after the other.
//
// For each output plane, the third-axis extreme of every row it needs goes
// into a ring of ly rows, the second-axis extreme of ly ring rows into a
// padded row, and the window along the first axis (windows.h) into the
// output.  About (lz - 1) + (ly - 1) + log2(lx) + 1 row steps per voxel
// for an lx x ly x lz box.  Scratch: ly rows and the window levels.
#ifndef VXMEX_MORPH_FLAT_BOX_H
#define VXMEX_MORPH_FLAT_BOX_H

#include <algorithm>
#include <cstddef>

#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "flat_kernel.h"
#include "row_extremes.h"
#include "scratch.h"
#include "windows.h"

namespace vxmex::morph::detail {

template <class Op>
struct FlatBox {
  enum { kMaxSources = 64 };  // rows folded per row-extreme call

  static index_t pad_of(const Box &bx) { return std::max<index_t>(std::max(-bx.ax, bx.bx), 1); }

  static std::size_t scratch_doubles(Triple d, const Box &bx) {
    const index_t lx = bx.bx - bx.ax + 1, ly = bx.by - bx.ay + 1;
    return sat_add(sat_mul(std::size_t(ly), std::size_t(d.nx)),
                   windows_doubles(d.nx, pad_of(bx), lx));
  }

  // dst = extreme of the rows row(lo) .. row(hi), kMaxSources at a time.
  template <class Row>
  static void extreme_range(double *dst, index_t lo, index_t hi, Row row, index_t nx, Isa isa) {
    const double *src[kMaxSources];
    for (index_t y = lo; y <= hi;) {
      int ns = 0;
      if (y > lo) src[ns++] = dst;
      for (; y <= hi && ns < kMaxSources; ++y) src[ns++] = row(y);
      extreme_rows<Op>(dst, src, ns, nx, isa);
    }
  }

  // False (output partly written) when the image holds NaN or -0.
  static bool run(const double *img, Triple d, const Box &bx, double *out, double *mem, Isa isa) {
    const index_t nx = d.nx, ly = bx.by - bx.ay + 1, lx = bx.bx - bx.ax + 1;
    double *ring = mem;
    Windows w;
    windows_init(w, mem + std::size_t(ly) * std::size_t(nx), nx, pad_of(bx), lx);
    Scan scan{img, 0};
    for (index_t k = 0; k < d.nz; ++k) {
      const index_t zlo = clamp(k + bx.az, 0, d.nz - 1), zhi = clamp(k + bx.bz, 0, d.nz - 1);
      auto image_row = [&](index_t y, index_t z) { return img + nx * (y + d.ny * z); };
      // A single plane: its rows are read in place.
      auto zrow = [&](index_t y) {
        return zhi == zlo ? image_row(y, zlo) : ring + nx * (y % ly);
      };
      index_t next = 0;  // next row whose third-axis extreme goes into the ring
      for (index_t j = 0; j < d.ny; ++j) {
        const index_t ylo = clamp(j + bx.ay, 0, d.ny - 1), yhi = clamp(j + bx.by, 0, d.ny - 1);
        for (; next <= yhi; ++next) {
          if (!scan.upto(nx * (next + d.ny * zhi) + nx)) return false;
          if (zhi != zlo)
            extreme_range(ring + nx * (next % ly), zlo, zhi,
                          [&](index_t z) { return image_row(next, z); }, nx, isa);
        }
        double *orow = out + nx * (j + d.ny * k);
        // The second-axis extreme goes straight to the output when the
        // window along the first axis is a single voxel.
        double *r = lx == 1 ? orow : w.lev[0];
        extreme_range(r, ylo, yhi, zrow, nx, isa);
        if (lx > 1) {
          fill_pad<Op>(w);
          window_into<Op>(orow, w, bx.ax, bx.bx, isa);
        }
      }
    }
    return true;
  }
};

}  // namespace vxmex::morph::detail

#endif
