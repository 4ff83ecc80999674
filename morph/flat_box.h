// Flat box kernels: the extreme over the box, one axis after the other.
//
// For each output plane, the third-axis extreme of every row it needs goes
// into a ring of ly rows, the second-axis extreme of the ring rows into a
// padded row, and the window along the first axis (windows.h) into the
// output.  A side of at most kShortSide takes the direct extreme, L - 1
// row steps per voxel; a longer one sliding extremes (sliding.h), three row
// steps per voxel whatever its length; the first axis takes log2(lx) + 1
// passes, log4(lx / 8) + 1 rounded up when long, or when long on AVX the
// sliding extreme of four rows at a time (four_rows.h), whose second-axis
// windows, when they slide on image rows read in place, are written in
// one pass too (Sliding::apply4).
// A long third axis under a box long on every axis (or on planes whose
// sliding state would pass the scratch limit) goes last instead (sides),
// by bands of rows in one pass where the sliding state of a band of at
// least ly rows of every plane fits kBandBudget: the in-plane box of the
// band of each plane in turn goes straight into the third axis's sliding
// state (Sliding::slot), where its windows read it, and the windows into
// the output, which is written once (past the cache when it is large),
// the image read once but for the ly - 1 rows around each band.  Otherwise
// on tiles: every plane takes its in-plane box into the output, then the
// third axis slides in place on the output, one tile of each plane
// (tile_doubles) through all planes at a time, so that the sliding state
// of a tile stays in the cache where that of whole planes (lz + 1 of them)
// would not.
// Scratch: ly rows, the window levels, the sliding state of a long side
// (lz + 1 planes for the third axis, ly + 1 rows for the second), or,
// after the planes are done with, the tiles'; by bands, lz + 1 bands and
// the rows of one.  A long third axis whose planes would take the scratch
// over its limit slides on tiles, and takes the direct extreme only when
// even the tiles' would.
#ifndef VXMEX_MORPH_FLAT_BOX_H
#define VXMEX_MORPH_FLAT_BOX_H

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "flat_kernel.h"
#include "four_rows.h"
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
  // Doubles of third-axis tile state to aim at: well inside a per-core L2
  // of 512 KiB or more.
  static constexpr std::size_t kTileBudget = std::size_t(48) << 10;
  // Doubles of third-axis band state per worker at most: 4 MiB, a share of
  // a shared L3 (measured on 256^3, 15^3: bands of 128 rows, 4 MiB, 3 to
  // 9 % faster than of whole planes, 8 MiB, and of 64 rows).
  static constexpr std::size_t kBandBudget = std::size_t(1) << 19;

  // Which sides slide, and whether the third axis slides in a pass of its
  // own on tiles (tiles), by bands of rows (bands), or along with the
  // planes (z).
  struct Sides {
    bool y, z, tiles, bands;
  };

  // The first axis: a long side by box_window (two passes instead of three
  // for 15; measured on 256^3: 15^3 by bands 4 to 8 % faster, 31 x 31 on
  // rows of 256 3 %, alike on 4096^2), on AVX four rows at a time
  // (four_rows.h; measured on 4096^2, one thread: 31 x 31, 101 x 101 and
  // 31 x 1 11 to 16 % faster, 15 x 15 5 to 8 %, 9 x 9 2 to 10 %; 15^3 on
  // 256^3 alike), a short one by the doubling levels (windows.h).
  static bool long_x(const Box &bx) { return bx.bx - bx.ax + 1 > kShortSide; }

  // The windows along the first axis of the rows of a part: each row goes
  // into row(), padded on either side, then put(dst) takes its windows
  // into dst, at once, or for a long side on AVX when four rows are in or
  // at finish(), which the caller calls after its last row.
  class FirstAxis {
   public:
    // Doubles of mem: the doubling levels of a row, or four padded rows
    // and the windows' tmp.
    static std::size_t doubles(index_t nx, const Box &bx) {
      const index_t lx = bx.bx - bx.ax + 1, pad = box_pad(bx);
      if (!long_x(bx)) return windows_doubles(nx, pad, lx);
      return sat_add(sat_mul(4, windows_doubles(nx, pad, 1)),
                     std::max(box_window_doubles(nx, lx), box_window4_doubles(nx, lx)));
    }
    // store: how the four rows at a time are stored (row_extremes.h).
    FirstAxis(double *mem, index_t nx, const Box &bx, Isa isa, Store store = Store::cached)
        : bx_(bx), isa_(isa), store_(store) {
      double *end = windows_init(w_, mem, nx, box_pad(bx), long_x(bx) ? 1 : bx.bx - bx.ax + 1);
      rows_[0] = w_.lev[0];
      tmp_ = end;
      if (!long_x(bx)) return;
      for (int r = 1; r < 4; ++r) rows_[r] = rows_[r - 1] + (nx + 2 * w_.pad);
      tmp_ = rows_[3] + nx + w_.pad;
    }
    double *row() const { return rows_[held_]; }
    // Whether the next four rows may come in at once, into rows().
    bool four_free() const { return by_four() && held_ == 0; }
    double *const *rows() const { return rows_; }
    void put(double *dst) {
      if (!long_x(bx_)) {
        fill_pad<Op>(w_);
        window_into<Op>(dst, w_, bx_.ax, bx_.bx, isa_);
        return;
      }
      pad_row<Op>(rows_[held_], w_.nx, w_.pad);
      dst_[held_++] = dst;
      if (!by_four() || held_ == 4) finish();
    }
    void finish() {
      const index_t lx = bx_.bx - bx_.ax + 1;
#if VXMEX_HAVE_AVX
      if (held_ == 4) {
        const double *src[4] = {rows_[0] + bx_.ax, rows_[1] + bx_.ax, rows_[2] + bx_.ax,
                                rows_[3] + bx_.ax};
        box_window4<Op>(dst_, src, lx, w_.nx, tmp_, store_);
        held_ = 0;
      }
#endif
      for (int r = 0; r < held_; ++r)
        box_window<Op>(dst_[r], rows_[r] + bx_.ax, lx, w_.nx, tmp_, isa_);
      held_ = 0;
    }

   private:
    bool by_four() const { return long_x(bx_) && isa_ == Isa::avx; }

    Windows w_;
    Box bx_;
    Isa isa_;
    Store store_;
    double *rows_[4];
    double *dst_[4];
    double *tmp_;
    int held_ = 0;
  };

  static std::size_t rows_doubles(Triple d, const Box &bx, bool slide_y) {
    const index_t ly = bx.by - bx.ay + 1;
    const std::size_t n =
        sat_add(sat_mul(std::size_t(ly), std::size_t(d.nx)), FirstAxis::doubles(d.nx, bx));
    return slide_y ? sat_add(n, Sliding<Op>::scratch_doubles(ly, d.nx)) : n;
  }
  static std::size_t planes_doubles(Triple d, const Box &bx) {
    const index_t lz = bx.bz - bx.az + 1;
    return sat_mul(std::size_t(lz + 1), sat_mul(std::size_t(d.nx), std::size_t(d.ny)));
  }

  // Tiles of the third-axis pass: each takes the sliding state, lz + 1
  // tiles, which also holds the tiles that the windows read.
  static std::size_t tile_slots(const Box &bx) { return std::size_t(bx.bz - bx.az + 1) + 1; }
  // Doubles of one tile: as many as the budget allows, at most a plane.
  static index_t tile_doubles(Triple d, const Box &bx) {
    std::size_t t = std::max<std::size_t>(kTileBudget / tile_slots(bx), 1);
    if (t >= 8) t -= t % 8;  // whole cache lines
    return index_t(std::min(t, std::size_t(d.nx) * std::size_t(d.ny)));
  }
  static std::size_t tiles_doubles(Triple d, const Box &bx) {
    return sat_mul(tile_slots(bx), std::size_t(tile_doubles(d, bx)));
  }

  // A long third axis slides on tiles when the in-plane box is long on
  // both axes too, or when the state of whole planes would take the scratch
  // over its limit; otherwise along with the planes, which is faster when
  // the in-plane box is cheap (measured on 256^3: 15^3 about 5 % faster on
  // tiles, 11^3 and 9^3 alike, 3 x 3 x 15 15 % slower; 3 x 15 x 15 on
  // planes of 2048 x 256 three times faster than the direct extreme).
  // Where tiles would be taken, bands are when bands of ly rows (or all
  // of a plane's, if fewer) fit band_budget (doubles of band state).
  static Sides sides(Triple d, const Box &bx, std::size_t band_budget = kBandBudget) {
    const bool x = bx.bx - bx.ax + 1 > kShortSide, y = bx.by - bx.ay + 1 > kShortSide,
               z = bx.bz - bx.az + 1 > kShortSide;
    const bool planes_fit =
        sat_add(rows_doubles(d, bx, y), planes_doubles(d, bx)) <= kScratchLimitDoubles;
    Sides s{y, false, false, false};
    const bool last = z && ((x && y) || !planes_fit);
    s.bands = last && band_rows(d, bx, band_budget) >= std::min(bx.by - bx.ay + 1, d.ny);
    s.tiles = last && !s.bands && tiles_doubles(d, bx) <= kScratchLimitDoubles;
    s.z = z && !s.tiles && !s.bands && planes_fit;
    return s;
  }

  static Box in_plane(Box bx) {
    bx.az = bx.bz = 0;
    return bx;
  }

  static std::size_t scratch_doubles(Triple d, const Box &bx,
                                     std::size_t band_budget = kBandBudget) {
    const Sides s = sides(d, bx, band_budget);
    if (s.bands) return band_doubles(d, bx, s.y, band_rows(d, bx, band_budget));
    if (s.tiles) return std::max(rows_doubles(d, in_plane(bx), s.y), tiles_doubles(d, bx));
    const std::size_t n = rows_doubles(d, bx, s.y);
    return s.z ? sat_add(n, planes_doubles(d, bx)) : n;
  }

  // Rows per band: as many as the budget allows, at most a plane's.
  static index_t band_rows(Triple d, const Box &bx, std::size_t budget) {
    const std::size_t per_row = sat_mul(std::size_t(bx.bz - bx.az + 2), std::size_t(d.nx));
    return index_t(std::min<std::size_t>(budget / per_row, std::size_t(d.ny)));
  }
  // Scratch of a band of rows: the third axis's sliding state, the
  // second axis's when it slides, and the first axis's (FirstAxis).
  static std::size_t band_doubles(Triple d, const Box &bx, bool slide_y, index_t rows) {
    const index_t ly = bx.by - bx.ay + 1, lz = bx.bz - bx.az + 1;
    const std::size_t state = Sliding<Op>::scratch_doubles(lz, rows * d.nx);
    const std::size_t y = slide_y ? Sliding<Op>::scratch_doubles(ly, d.nx) : 0;
    return sat_add(sat_add(state, y), FirstAxis::doubles(d.nx, bx));
  }

  // The in-plane box of output rows [j0, j1) of the plane at p, row j
  // into dst + nx * (j - j0); mem holds band_doubles less the third axis's
  // state.  Each row is checked just before it is first read, and the
  // rows of the plane at ahead (if any) that the next call reads are
  // fetched into the cache meanwhile.  False when the rows read hold NaN
  // or -0.
  static bool band_of_plane(const double *p, const double *ahead, Triple d, const Box &bx,
                            bool slide_y, index_t j0, index_t j1, double *dst, double *mem,
                            Isa isa) {
    const index_t nx = d.nx, ny = d.ny, lx = bx.bx - bx.ax + 1, ly = bx.by - bx.ay + 1;
    const index_t r0 = clamp(j0 + bx.ay, 0, ny - 1), r1 = clamp(j1 - 1 + bx.by, 0, ny - 1);
    double *ymem = mem;
    FirstAxis xs(ymem + (slide_y ? Sliding<Op>::scratch_doubles(ly, nx) : 0), nx, bx, isa);
    auto image_row = [&](index_t y) { return p + nx * y; };
    // The next plane's rows, a share per output row, in cache lines, into
    // every level of the cache (measured on 256^3: 15^3, 11^3 and 9^3 1 to 11 %
    // faster than into the second level alone).
    const char *fetch = reinterpret_cast<const char *>(ahead ? ahead + nx * r0 : nullptr);
    const std::size_t fetch_bytes = ahead ? sizeof(double) * std::size_t(nx * (r1 - r0 + 1)) : 0;
    const std::size_t fetch_step = (fetch_bytes / std::size_t(j1 - j0) + 63) / 64 * 64;
    std::size_t fetched = 0;
    Sliding<Op> ys(ymem, ny, bx.ay, bx.by, nx, j0);
    index_t next = r0;  // next row to check
    for (index_t j = j0; j < j1; ++j, dst += nx) {
      for (const index_t yhi = clamp(j + bx.by, 0, ny - 1); next <= yhi; ++next)
        if (has_nan_or_negzero(image_row(next), nx, isa)) return false;
      for (const std::size_t e = std::min(fetched + fetch_step, fetch_bytes); fetched < e;
           fetched += 64)
        __builtin_prefetch(fetch + fetched, 0, 3);
      double *r = lx == 1 ? dst : xs.row();
      if (slide_y) {
        ys.advance(j);
        ys.apply(image_row, 0, nx, r, isa);
      } else {
        extreme_range(r, clamp(j + bx.ay, 0, ny - 1), clamp(j + bx.by, 0, ny - 1), image_row, nx,
                      isa);
      }
      if (lx > 1) xs.put(dst);
    }
    xs.finish();
    return true;
  }

  // Output rows [j0, j0 + rows) of every plane, in one pass: the in-plane
  // box of the band of each plane in turn into the third axis's sliding
  // state, where the windows read it, and the windows into the output;
  // mem holds band_doubles(d, bx, slide_y, rows).  False when the image
  // rows read hold NaN or -0.
  static bool band(const double *img, Triple d, const Box &bx, bool slide_y, double *out,
                   double *mem, index_t j0, index_t rows, Isa isa, Store store, const Stop &stop = {}) {
    const index_t nx = d.nx, ny = d.ny, nz = d.nz, plane = nx * ny;
    const index_t j1 = std::min(j0 + rows, ny), len = rows * nx;
    Sliding<Op> zs(mem, nz, bx.az, bx.bz, len);
    double *rest = mem + Sliding<Op>::scratch_doubles(bx.bz - bx.az + 1, len);
    auto item = [&](index_t z) { return zs.slot(z); };
    index_t next = 0;  // next plane whose band comes in
    Pace pace(stop);
    for (index_t k = 0; k < nz; ++k) {
      if (pace(kFlatSteps * len)) return false;
      for (const index_t e = std::min(k + bx.bz, nz - 1); next <= e; ++next) {
        const double *ahead = next + 1 < nz ? img + plane * (next + 1) : nullptr;
        if (!band_of_plane(img + plane * next, ahead, d, bx, slide_y, j0, j1, zs.slot(next), rest,
                           isa))
          return false;
      }
      zs.advance(k);
      zs.apply(item, 0, (j1 - j0) * nx, out + nx * (j0 + ny * k), isa, store);
    }
    return true;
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

  // A part (parts.h) of the output of the box, the third axis direct or
  // sliding as s.z says; mem holds scratch_doubles(d, bx) less the tiles.
  // False when the image rows read hold NaN or -0.  Under s.tiles bx is
  // the in-plane box, and third_axis follows once every part is done
  // (do_it.h).
  static bool planes(const double *img, Triple d, const Box &bx, Sides s, double *out,
                     double *mem, const Part &part, Isa isa, Store store = Store::cached) {
    const index_t nx = d.nx, ny = d.ny, plane = nx * ny;
    const index_t lx = bx.bx - bx.ax + 1, ly = bx.by - bx.ay + 1;
    double *ring = mem;
    FirstAxis xs(mem + std::size_t(ly) * std::size_t(nx), nx, bx, isa, store);
    double *zmem = mem + std::size_t(ly) * std::size_t(nx) + FirstAxis::doubles(nx, bx);
    double *ymem = zmem + (s.z ? planes_doubles(d, bx) : 0);
    auto image_plane = [&](index_t z) { return img + plane * z; };
    Sliding<Op> zs(zmem, d.nz, bx.az, bx.bz, plane, part.k0);
    Scan scan(img, d, clamp(part.j0 + bx.ay, 0, ny - 1), clamp(part.j1 - 1 + bx.by, 0, ny - 1),
              clamp(part.k0 + bx.az, 0, d.nz - 1), isa);
    Pace pace(part.stop);
    for (index_t k = part.k0; k < part.k1; ++k) {
      const index_t zlo = clamp(k + bx.az, 0, d.nz - 1), zhi = clamp(k + bx.bz, 0, d.nz - 1);
      // A single plane: its rows are read in place.
      const bool in_place = !s.z && zhi == zlo;
      auto zrow = [&](index_t y) {
        return in_place ? image_plane(zlo) + nx * y : ring + nx * (y % ly);
      };
      if (s.z) zs.advance(k);
      Sliding<Op> ys(ymem, ny, bx.ay, bx.by, nx, part.j0);
      index_t next = scan.ylo;  // next row whose third-axis extreme goes into the ring
      for (index_t j = part.j0; j < part.j1;) {
        if (pace(kFlatSteps * nx)) return false;
        // Four rows at once (Sliding::apply4) where the second axis reads
        // image rows in place and the first axis takes four at a time.
        const bool four = s.y && in_place && xs.four_free() && j + 4 <= part.j1;
        for (const index_t yhi = clamp(j + (four ? 3 : 0) + bx.by, 0, ny - 1); next <= yhi;
             ++next) {
          if (!scan.upto(next, zhi)) return false;
          double *r = ring + nx * (next % ly);
          if (s.z)
            zs.apply(image_plane, nx * next, nx, r, isa);
          else if (!in_place)
            extreme_range(r, zlo, zhi, [&](index_t z) { return image_plane(z) + nx * next; }, nx,
                          isa);
        }
        if (four && ys.apply4(j, zrow, xs.rows())) {
          for (int q = 0; q < 4; ++q) xs.put(out + nx * (j + q + ny * k));
          j += 4;
          continue;
        }
        double *orow = out + nx * (j + ny * k);
        // The second-axis extreme goes straight to the output when the
        // window along the first axis is a single voxel.
        double *r = lx == 1 ? orow : xs.row();
        if (s.y) {
          ys.advance(j);
          ys.apply(zrow, 0, nx, r, isa);
        } else {
          extreme_range(r, clamp(j + bx.ay, 0, ny - 1), clamp(j + bx.by, 0, ny - 1), zrow, nx, isa);
        }
        if (lx > 1) xs.put(orow);
        ++j;
      }
      xs.finish();
    }
    return true;
  }

  // The third-axis windows over offsets [o0, o1) of every plane, in place
  // on out, a tile at a time; mem holds tiles_doubles(d, bx).  The tiles
  // that the windows read are copied into the sliding state as they come
  // in, once each: the output then takes the windows as soon as they are
  // done, and the tiles of one offset, a plane apart, do not fight for the
  // cache's sets.
  static void third_axis(double *out, Triple d, const Box &bx, double *mem, index_t o0,
                         index_t o1, Isa isa) {
    const index_t plane = d.nx * d.ny, tile = tile_doubles(d, bx);
    for (index_t t0 = o0; t0 < o1; t0 += tile) {
      const index_t count = std::min(tile, o1 - t0);
      Sliding<Op> zs(mem, d.nz, bx.az, bx.bz, tile);
      auto item = [&](index_t z) { return zs.slot(z); };
      index_t next = 0;  // next plane to come into the sliding state
      for (index_t k = 0; k < d.nz; ++k) {
        for (const index_t e = std::min(k + bx.bz, d.nz - 1); next <= e; ++next)
          std::memcpy(item(next), out + plane * next + t0, sizeof(double) * std::size_t(count));
        zs.advance(k);
        zs.apply(item, 0, count, out + plane * k + t0, isa);
      }
    }
  }
};

}  // namespace vxmex::morph::detail

#endif
