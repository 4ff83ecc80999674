// Flat box kernels: the extreme over the box, one axis after the other.
//
// For each output plane, the third-axis extreme of every row it needs goes
// into a ring of ly rows, the second-axis extreme of the ring rows into a
// padded row, and the window along the first axis (windows.h) into the
// output.  A side of at most kShortSide takes the direct extreme, L - 1
// row steps per voxel; a longer one sliding extremes (sliding.h), three row
// steps per voxel whatever its length; the first axis takes log2(lx) + 1.
// Scratch: ly rows, the window levels, and the sliding state of a long
// side (lz + 1 planes for the third axis, ly + 1 rows for the second); a
// long third axis whose planes would take the scratch over its limit takes
// the direct extreme instead.
#ifndef VXMEX_MORPH_FLAT_BOX_H
#define VXMEX_MORPH_FLAT_BOX_H

#include <algorithm>
#include <cstddef>

#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "flat_kernel.h"
#include "parts.h"
#include "row_extremes.h"
#include "scratch.h"
#include "sliding.h"
#include "windows.h"

namespace vxmex::morph::detail {

template <class Op>
struct FlatBox {
  enum { kMaxSources = 64 };  // rows folded per row-extreme call
  // Longest side along the second and third axes that takes the direct
  // extreme; longer sides slide (measured on cubes on 256^3: the direct
  // extreme is faster up to 8, sliding from 9 on).
  static constexpr index_t kShortSide = 8;

  // Which sides slide.
  struct Sides {
    bool y, z;
  };

  static std::size_t rows_doubles(Triple d, const Box &bx, bool slide_y) {
    const index_t lx = bx.bx - bx.ax + 1, ly = bx.by - bx.ay + 1;
    const std::size_t n = sat_add(sat_mul(std::size_t(ly), std::size_t(d.nx)),
                                  windows_doubles(d.nx, box_pad(bx), lx));
    return slide_y ? sat_add(n, Sliding<Op>::scratch_doubles(ly, d.nx)) : n;
  }
  static std::size_t planes_doubles(Triple d, const Box &bx) {
    const index_t lz = bx.bz - bx.az + 1;
    return sat_mul(std::size_t(lz + 1), sat_mul(std::size_t(d.nx), std::size_t(d.ny)));
  }

  static Sides sides(Triple d, const Box &bx) {
    Sides s{bx.by - bx.ay + 1 > kShortSide, bx.bz - bx.az + 1 > kShortSide};
    if (s.z && sat_add(rows_doubles(d, bx, s.y), planes_doubles(d, bx)) > kScratchLimitDoubles)
      s.z = false;
    return s;
  }

  static std::size_t scratch_doubles(Triple d, const Box &bx) {
    const Sides s = sides(d, bx);
    const std::size_t n = rows_doubles(d, bx, s.y);
    return s.z ? sat_add(n, planes_doubles(d, bx)) : n;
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

  // The part of the output; false (output partly written) when the image
  // holds NaN or -0.
  static bool run(const double *img, Triple d, const Box &bx, double *out, double *mem, Isa isa,
                  const Part &part) {
    const index_t nx = d.nx, ny = d.ny, plane = nx * ny;
    const index_t lx = bx.bx - bx.ax + 1, ly = bx.by - bx.ay + 1;
    const Sides slide = sides(d, bx);
    const bool slide_y = slide.y, slide_z = slide.z;
    double *ring = mem;
    Windows w;
    double *zmem = windows_init(w, mem + std::size_t(ly) * std::size_t(nx), nx, box_pad(bx), lx);
    double *ymem = zmem + (slide_z ? planes_doubles(d, bx) : 0);
    auto image_plane = [&](index_t z) { return img + plane * z; };
    Sliding<Op> zs(zmem, d.nz, bx.az, bx.bz, plane, part.k0);
    Scan scan(img, d, clamp(part.j0 + bx.ay, 0, ny - 1), clamp(part.j1 - 1 + bx.by, 0, ny - 1),
              clamp(part.k0 + bx.az, 0, d.nz - 1));
    for (index_t k = part.k0; k < part.k1; ++k) {
      const index_t zlo = clamp(k + bx.az, 0, d.nz - 1), zhi = clamp(k + bx.bz, 0, d.nz - 1);
      // A single plane: its rows are read in place.
      const bool in_place = !slide_z && zhi == zlo;
      auto zrow = [&](index_t y) {
        return in_place ? image_plane(zlo) + nx * y : ring + nx * (y % ly);
      };
      if (slide_z) zs.advance(k);
      Sliding<Op> ys(ymem, ny, bx.ay, bx.by, nx, part.j0);
      index_t next = scan.ylo;  // next row whose third-axis extreme goes into the ring
      for (index_t j = part.j0; j < part.j1; ++j) {
        for (const index_t yhi = clamp(j + bx.by, 0, ny - 1); next <= yhi; ++next) {
          if (!scan.upto(next, zhi)) return false;
          double *r = ring + nx * (next % ly);
          if (slide_z)
            zs.apply(image_plane, nx * next, nx, r, isa);
          else if (!in_place)
            extreme_range(r, zlo, zhi, [&](index_t z) { return image_plane(z) + nx * next; }, nx,
                          isa);
        }
        double *orow = out + nx * (j + ny * k);
        // The second-axis extreme goes straight to the output when the
        // window along the first axis is a single voxel.
        double *r = lx == 1 ? orow : w.lev[0];
        if (slide_y) {
          ys.advance(j);
          ys.apply(zrow, 0, nx, r, isa);
        } else {
          extreme_range(r, clamp(j + bx.ay, 0, ny - 1), clamp(j + bx.by, 0, ny - 1), zrow, nx, isa);
        }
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
