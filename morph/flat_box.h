// Flat box kernels: the extreme over the box, one axis after the other.
//
// For each output plane, the third-axis extreme of every row it needs goes
// into a ring of ly rows, the second-axis extreme of the ring rows into a
// padded row, and the window along the first axis (first_axis.h) into the
// output.  A side of at most kShortSide takes the direct extreme, L - 1
// row steps per voxel; a longer one sliding extremes (sliding.h), three row
// steps per voxel whatever its length.  Where the second axis slides on
// image rows read in place and the first axis takes four rows at a time,
// the second axis's windows of four rows are written in one pass too
// (Sliding::apply4).
// A long third axis under a box long on every axis (or on planes whose
// sliding state would pass the scratch limit) goes last instead (sides):
// by bands of rows in one pass (box_bands.h) where that fits its budget,
// otherwise on tiles: every plane takes its in-plane box into the output,
// then the third axis slides in place on the output, one tile of each
// plane (tile_items) through all planes at a time, so that the sliding
// state of a tile stays in the cache where that of whole planes (lz + 1 of
// them) would not.
// Scratch: ly rows, the first axis's, the sliding state of a long side
// (lz + 1 planes for the third axis, ly + 1 rows for the second), or,
// after the planes are done with, the tiles'.  A long third axis whose
// planes would take the scratch over its limit slides on tiles, and takes
// the direct extreme only when even the tiles' would.
#ifndef VXMEX_MORPH_FLAT_BOX_H
#define VXMEX_MORPH_FLAT_BOX_H

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "../kernel/types.h"
#include "box_bands.h"
#include "first_axis.h"
#include "flat_kernel.h"
#include "parts.h"
#include "row_extremes.h"
#include "scratch.h"
#include "sliding.h"

namespace vxmex::morph::detail {

template <class Op>
struct FlatBox {
  using T = typename Op::value;
  using Bands = BoxBands<Op>;
  static constexpr std::size_t kBandBudget = Bands::kBandBudget;
  // Third-axis tile state to aim at (384 KiB): well inside a per-core L2
  // of 512 KiB or more.
  static constexpr std::size_t kTileBudget = (std::size_t(384) << 10) / sizeof(T);

  // Which sides slide, and whether the third axis slides in a pass of its
  // own on tiles (tiles), by bands of rows (bands), or along with the
  // planes (z).
  struct Sides {
    bool y, z, tiles, bands;
  };

  static std::size_t rows_items(Triple d, const Box &bx, bool slide_y) {
    const index_t ly = bx.by - bx.ay + 1;
    const std::size_t n =
        sat_add(sat_mul(std::size_t(ly), std::size_t(d.nx)), FirstAxis<Op>::items(d.nx, bx));
    return slide_y ? sat_add(n, Sliding<Op>::scratch_items(ly, d.nx)) : n;
  }
  static std::size_t planes_items(Triple d, const Box &bx) {
    const index_t lz = bx.bz - bx.az + 1;
    return sat_mul(std::size_t(lz + 1), sat_mul(std::size_t(d.nx), std::size_t(d.ny)));
  }

  // Tiles of the third-axis pass: each takes the sliding state, lz + 1
  // tiles, which also holds the tiles that the windows read.
  static std::size_t tile_slots(const Box &bx) { return std::size_t(bx.bz - bx.az + 1) + 1; }
  // Items of one tile: as many as the budget allows, at most a plane.
  static index_t tile_items(Triple d, const Box &bx) {
    constexpr std::size_t line = 64 / sizeof(T);
    std::size_t t = std::max<std::size_t>(kTileBudget / tile_slots(bx), 1);
    if (t >= line) t -= t % line;  // whole cache lines
    return index_t(std::min(t, std::size_t(d.nx) * std::size_t(d.ny)));
  }
  static std::size_t tiles_items(Triple d, const Box &bx) {
    return sat_mul(tile_slots(bx), std::size_t(tile_items(d, bx)));
  }

  // A long third axis slides on tiles when the in-plane box is long on
  // both axes too, or when the state of whole planes would take the scratch
  // over its limit; otherwise along with the planes, which is faster when
  // the in-plane box is cheap (measured on 256^3: 15^3 about 5 % faster on
  // tiles, 11^3 and 9^3 alike, 3 x 3 x 15 15 % slower; 3 x 15 x 15 on
  // planes of 2048 x 256 three times faster than the direct extreme).
  // Where tiles would be taken, bands are when bands of ly rows (or all
  // of a plane's, if fewer) fit band_budget (items of band state).
  static Sides sides(Triple d, const Box &bx, std::size_t band_budget = kBandBudget) {
    const bool x = long_side(bx.ax, bx.bx), y = long_side(bx.ay, bx.by),
               z = long_side(bx.az, bx.bz);
    const bool planes_fit =
        sat_add(rows_items(d, bx, y), planes_items(d, bx)) <= kScratchLimit<T>;
    Sides s{y, false, false, false};
    const bool last = z && ((x && y) || !planes_fit);
    s.bands = last && Bands::band_rows(d, bx, band_budget) >= std::min(bx.by - bx.ay + 1, d.ny);
    s.tiles = last && !s.bands && tiles_items(d, bx) <= kScratchLimit<T>;
    s.z = z && !s.tiles && !s.bands && planes_fit;
    return s;
  }

  static Box in_plane(Box bx) {
    bx.az = bx.bz = 0;
    return bx;
  }

  static std::size_t scratch_items(Triple d, const Box &bx, std::size_t band_budget = kBandBudget) {
    const Sides s = sides(d, bx, band_budget);
    if (s.bands) return Bands::band_items(d, bx, s.y, Bands::band_rows(d, bx, band_budget));
    if (s.tiles) return std::max(rows_items(d, in_plane(bx), s.y), tiles_items(d, bx));
    const std::size_t n = rows_items(d, bx, s.y);
    return s.z ? sat_add(n, planes_items(d, bx)) : n;
  }

  // A part (parts.h) of the output of the box, the third axis direct or
  // sliding as s.z says; mem holds scratch_items(d, bx) less the tiles.
  // False when the image rows read hold NaN or -0, or when part.stop says
  // so.  Under s.tiles bx is
  // the in-plane box, and third_axis follows once every part is done
  // (do_it.h).
  static bool planes(const T *img, Triple d, const Box &bx, Sides s, T *out, T *mem,
                     const Part &part, Store store = Store::cached) {
    const index_t nx = d.nx, ny = d.ny, plane = nx * ny;
    const index_t lx = bx.bx - bx.ax + 1, ly = bx.by - bx.ay + 1;
    T *ring = mem;
    FirstAxis<Op> xs(mem + std::size_t(ly) * std::size_t(nx), nx, bx, store);
    T *zmem = mem + std::size_t(ly) * std::size_t(nx) + FirstAxis<Op>::items(nx, bx);
    T *ymem = zmem + (s.z ? planes_items(d, bx) : 0);
    auto image_plane = [&](index_t z) { return img + plane * z; };
    Sliding<Op> zs(zmem, d.nz, bx.az, bx.bz, plane, part.k0);
    Scan<Op> scan(img, d, clamp(part.j0 + bx.ay, 0, ny - 1), clamp(part.j1 - 1 + bx.by, 0, ny - 1),
                  clamp(part.k0 + bx.az, 0, d.nz - 1));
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
          T *r = ring + nx * (next % ly);
          if (s.z)
            zs.apply(image_plane, nx * next, nx, r);
          else if (!in_place)
            extreme_range<Op>(r, zlo, zhi, [&](index_t z) { return image_plane(z) + nx * next; },
                              nx);
        }
        if (four && ys.apply4(j, zrow, xs.rows())) {
          for (int q = 0; q < 4; ++q) xs.put(out + nx * (j + q + ny * k));
          j += 4;
          continue;
        }
        T *orow = out + nx * (j + ny * k);
        // The second-axis extreme goes straight to the output when the
        // window along the first axis is a single voxel.
        T *r = lx == 1 ? orow : xs.row();
        if (s.y) {
          ys.advance(j);
          ys.apply(zrow, 0, nx, r);
        } else {
          extreme_range<Op>(r, clamp(j + bx.ay, 0, ny - 1), clamp(j + bx.by, 0, ny - 1), zrow, nx);
        }
        if (lx > 1) xs.put(orow);
        ++j;
      }
      xs.finish();
    }
    return true;
  }

  // The third-axis windows over offsets [o0, o1) of every plane, in place
  // on out, a tile at a time; mem holds tiles_items(d, bx).  The tiles
  // that the windows read are copied into the sliding state as they come
  // in, once each: the output then takes the windows as soon as they are
  // done, and the tiles of one offset, a plane apart, do not fight for the
  // cache's sets.
  static void third_axis(T *out, Triple d, const Box &bx, T *mem, index_t o0, index_t o1) {
    const index_t plane = d.nx * d.ny, tile = tile_items(d, bx);
    for (index_t t0 = o0; t0 < o1; t0 += tile) {
      const index_t count = std::min(tile, o1 - t0);
      Sliding<Op> zs(mem, d.nz, bx.az, bx.bz, tile);
      auto item = [&](index_t z) { return zs.slot(z); };
      index_t next = 0;  // next plane to come into the sliding state
      for (index_t k = 0; k < d.nz; ++k) {
        for (const index_t e = std::min(k + bx.bz, d.nz - 1); next <= e; ++next)
          std::memcpy(item(next), out + plane * next + t0, sizeof(T) * std::size_t(count));
        zs.advance(k);
        zs.apply(item, 0, count, out + plane * k + t0);
      }
    }
  }
};

}  // namespace vxmex::morph::detail

#endif
