// A flat box long on its third axis, in one pass by bands of rows.
//
// Where the sliding state of a band of at least ly rows of every plane
// fits kBandBudget, output rows [j0, j0 + rows) of every plane are done at
// once: the in-plane box of the band of each plane in turn goes straight
// into the third axis's sliding state (Sliding::slot), where its windows
// read it, and the windows into the output, which is written once (past
// the cache when it is large), the image read once but for the ly - 1
// rows around each band.  Scratch: lz + 1 bands, the second axis's
// sliding state when it slides, and the first axis's rows (first_axis.h).
#ifndef VXMEX_MORPH_BOX_BANDS_H
#define VXMEX_MORPH_BOX_BANDS_H

#include <algorithm>
#include <cstddef>

#include "../kernel/allocator.h"
#include "../kernel/cancel.h"
#include "../kernel/types.h"
#include "first_axis.h"
#include "flat_kernel.h"
#include "parts.h"
#include "row_extremes.h"
#include "scratch.h"
#include "sliding.h"

namespace vxmex::morph::detail {

template <class Op>
struct BoxBands {
  using T = typename Op::value;
  // Band state per worker at most: 4 MiB, a share of a shared L3
  // (measured on 256^3, 15^3: bands of 128 rows, 4 MiB, 3 to 9 % faster
  // than of whole planes, 8 MiB, and of 64 rows).
  static constexpr std::size_t kBandBudget = (std::size_t(4) << 20) / sizeof(T);

  // Rows per band: as many as budget (items) allows, at most a plane's.
  static index_t band_rows(Triple d, const Box &bx, std::size_t budget) {
    const std::size_t per_row = sat_mul(std::size_t(bx.bz - bx.az + 2), std::size_t(d.nx));
    return index_t(std::min<std::size_t>(budget / per_row, std::size_t(d.ny)));
  }
  // Scratch of a band of rows: the third axis's sliding state, the
  // second axis's when it slides, and the first axis's (FirstAxis).
  static std::size_t band_items(Triple d, const Box &bx, bool slide_y, index_t rows) {
    const index_t ly = bx.by - bx.ay + 1, lz = bx.bz - bx.az + 1;
    const std::size_t state = Sliding<Op>::scratch_items(lz, rows * d.nx);
    const std::size_t y = slide_y ? Sliding<Op>::scratch_items(ly, d.nx) : 0;
    return sat_add(sat_add(state, y), FirstAxis<Op>::items(d.nx, bx));
  }

  // The in-plane box of output rows [j0, j1) of the plane at p, row j
  // into dst + nx * (j - j0); mem holds band_items less the third axis's
  // state.  Each row is checked just before it is first read, and the
  // rows of the plane at ahead (if any) that the next call reads are
  // fetched into the cache meanwhile.  False when the rows read hold NaN
  // or -0.
  static bool band_of_plane(const T *p, const T *ahead, Triple d, const Box &bx, bool slide_y,
                            index_t j0, index_t j1, T *dst, T *mem) {
    const index_t nx = d.nx, ny = d.ny, lx = bx.bx - bx.ax + 1, ly = bx.by - bx.ay + 1;
    const index_t r0 = clamp(j0 + bx.ay, 0, ny - 1), r1 = clamp(j1 - 1 + bx.by, 0, ny - 1);
    T *ymem = mem;
    FirstAxis<Op> xs(ymem + (slide_y ? Sliding<Op>::scratch_items(ly, nx) : 0), nx, bx);
    auto image_row = [&](index_t y) { return p + nx * y; };
    // The next plane's rows, a share per output row, in cache lines, into
    // every level of the cache (measured on 256^3: 15^3, 11^3 and 9^3 1 to 11 %
    // faster than into the second level alone).
    const char *fetch = reinterpret_cast<const char *>(ahead ? ahead + nx * r0 : nullptr);
    const std::size_t fetch_bytes = ahead ? sizeof(T) * std::size_t(nx * (r1 - r0 + 1)) : 0;
    const std::size_t fetch_step = (fetch_bytes / std::size_t(j1 - j0) + 63) / 64 * 64;
    std::size_t fetched = 0;
    Sliding<Op> ys(ymem, ny, bx.ay, bx.by, nx, j0);
    index_t next = r0;  // next row to check
    for (index_t j = j0; j < j1; ++j, dst += nx) {
      for (const index_t yhi = clamp(j + bx.by, 0, ny - 1); next <= yhi; ++next)
        if (has_nan_or_negzero<Op::isa>(image_row(next), nx)) return false;
      for (const std::size_t e = std::min(fetched + fetch_step, fetch_bytes); fetched < e;
           fetched += 64)
        __builtin_prefetch(fetch + fetched, 0, 3);
      T *r = lx == 1 ? dst : xs.row();
      if (slide_y) {
        ys.advance(j);
        ys.apply(image_row, 0, nx, r);
      } else {
        extreme_range<Op>(r, clamp(j + bx.ay, 0, ny - 1), clamp(j + bx.by, 0, ny - 1), image_row,
                          nx);
      }
      if (lx > 1) xs.put(dst);
    }
    xs.finish();
    return true;
  }

  // Output rows [j0, j0 + rows) of every plane, in one pass: the in-plane
  // box of the band of each plane in turn into the third axis's sliding
  // state, where the windows read it, and the windows into the output;
  // mem holds band_items(d, bx, slide_y, rows).  False when the image
  // rows read hold NaN or -0, or when stop says so (asked every few
  // planes, Pace).
  static bool band(const T *img, Triple d, const Box &bx, bool slide_y, T *out, T *mem,
                   index_t j0, index_t rows, Store store, const Stop &stop = {}) {
    const index_t nx = d.nx, ny = d.ny, nz = d.nz, plane = nx * ny;
    const index_t j1 = std::min(j0 + rows, ny), len = rows * nx;
    Sliding<Op> zs(mem, nz, bx.az, bx.bz, len);
    T *rest = mem + Sliding<Op>::scratch_items(bx.bz - bx.az + 1, len);
    auto item = [&](index_t z) { return zs.slot(z); };
    index_t next = 0;  // next plane whose band comes in
    Pace pace(stop);
    for (index_t k = 0; k < nz; ++k) {
      if (pace(kFlatSteps * len)) return false;
      for (const index_t e = std::min(k + bx.bz, nz - 1); next <= e; ++next) {
        const T *ahead = next + 1 < nz ? img + plane * (next + 1) : nullptr;
        if (!band_of_plane(img + plane * next, ahead, d, bx, slide_y, j0, j1, zs.slot(next), rest))
          return false;
      }
      zs.advance(k);
      zs.apply(item, 0, (j1 - j0) * nx, out + nx * (j0 + ny * k), store);
    }
    return true;
  }

  // The whole box by bands, on the calling thread; band_budget: items of
  // band state.  False when it gives way (as band), its scratch cannot be
  // had, or cancel is seen (polled before every band, and within them).
  static bool run(const T *img, Triple d, const Box &bx, bool slide_y, T *out, Allocator &alloc,
                  std::size_t band_budget, Store store, Cancel *cancel) {
    const index_t rows = band_rows(d, bx, band_budget);
    const SlotScratch<T> mem(alloc, 1, band_items(d, bx, slide_y, rows));
    if (!mem.ok()) return false;
    for (index_t j0 = 0; j0 < d.ny; j0 += rows)
      if (stop_on_caller(cancel) ||
          !band(img, d, bx, slide_y, out, mem.get(0), j0, rows, store, Stop{cancel, true}))
        return false;
    return true;
  }
};

}  // namespace vxmex::morph::detail

#endif
