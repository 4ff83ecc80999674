// The kernel pass: picks the path for the kernel and the image.
//
//   a flat box              flat_box.h   separable extremes, sliding along
//                                        long sides
//   any other flat kernel   flat_runs.h  windows of runs, by planes or by rows
//   everything else         fold.h       the per-voxel fold, loops interchanged,
//                                        rows that alias in the caches copied
//
// A flat path is taken only when the processor keeps subnormals (x86 FZ or
// DAZ, which a host may set, makes 1 * x differ from x), its scratch is
// within the limit and to be had, and the image turns out to hold no NaN
// and no -0; otherwise the general path does the whole pass, and it can do
// without scratch, so the pass cannot fail.
//
// Every path runs on up to `threads` threads, in parts of the output
// (parts.h), each thread with its own scratch; when any part of a flat
// path meets a NaN or a -0, the general path redoes the whole pass once
// every thread is done.
#ifndef VXMEX_MORPH_DO_IT_H
#define VXMEX_MORPH_DO_IT_H

#include <algorithm>
#include <cstring>

#include "../kernel/allocator.h"
#include "../kernel/cancel.h"
#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "flat_box.h"
#include "flat_kernel.h"
#include "flat_runs.h"
#include "fold.h"
#include "parts.h"
#include "scratch.h"

namespace vxmex::morph::detail {

// Row steps per voxel of the runs path, roughly, for the thread cut-off.
inline index_t runs_steps(int runs) { return index_t(runs) + 8; }

// Row steps per voxel of a flat box's planes, roughly, for the thread
// cut-off: the direct extreme of a side of L takes L - 1, a sliding one 3
// (none for a third axis that goes last, on tiles), the first axis
// log2(lx) + 1, and the copies and checks between about 8 (measured: 1.4
// ns per voxel for 3 x 3 x 3, 1 ns for 3 x 3).
template <class Op>
index_t box_steps(const Box &bx, const typename FlatBox<Op>::Sides &s) {
  const index_t ly = bx.by - bx.ay + 1, lz = bx.bz - bx.az + 1;
  return (s.y ? 3 : ly - 1) + (s.z ? 3 : s.tiles ? 0 : lz - 1) + floor_log2(bx.bx - bx.ax + 1) + 8;
}

// Outputs of at least this many voxels (32 MiB, the size of a large last
// cache level) that a pass writes once, with nothing read back, go past the
// cache (Store::streamed): little of it would still be in the cache when
// the caller reads it (measured on 256^3, one thread: 15^3 by bands 7 to 10 %
// faster).  Smaller ones stay in the cache for the caller.
constexpr index_t kStreamFrom = index_t(4) << 20;

// How a pass stores an output of extents d that nothing reads back.
inline Store store_for(Triple d) {
  return d.count() >= kStreamFrom ? Store::streamed : Store::cached;
}

// A box in one pass by bands of rows (flat_box.h), on the calling thread.
template <class Op>
bool flat_box_bands(const double *img, Triple d, const Box &bx, bool slide_y, double *out,
                    Allocator &alloc, Isa isa, std::size_t band_budget, Store store,
                    Cancel *cancel = nullptr) {
  using Path = FlatBox<Op>;
  const index_t rows = Path::band_rows(d, bx, band_budget);
  const SlotScratch mem(alloc, 1, Path::band_doubles(d, bx, slide_y, rows));
  if (!mem.ok()) return false;
  for (index_t j0 = 0; j0 < d.ny; j0 += rows)
    if (stop_on_caller(cancel) ||
        !Path::band(img, d, bx, slide_y, out, mem.get(0), j0, rows, isa, store, Stop{cancel, true}))
      return false;
  return true;
}

// band_budget: of FlatBox::sides (tests take 0 for the tiles).  Bands
// are for a pass that runs on one worker: on several, the tiles order,
// whose planes' pass is cut into parts of planes, is kept (measured on
// 256^3, 15^3, 8 threads: bands of 32 rows no faster in the pass alone,
// and through the host, whose output pages are fresh, as often slower as
// not).
template <class Op>
bool flat_box(const double *img, Triple d, const Box &bx, double *out, Allocator &alloc, Isa isa,
              int threads, index_t min_work,
              std::size_t band_budget = FlatBox<Op>::kBandBudget, Cancel *cancel = nullptr) {
  using Path = FlatBox<Op>;
  const typename Path::Sides sides = Path::sides(d, bx, 0);
  const std::size_t per = Path::scratch_doubles(d, bx, 0);
  // Fewer threads where the scratch of as many would pass the limit.
  const Split split = split_of(d, SlotScratch::threads_within_limit(threads, per),
                               box_steps<Op>(bx, sides), false, kPartsPerWorker, min_work, cancel);
  if (split.workers() <= 1) {
    const typename Path::Sides one = Path::sides(d, bx, band_budget);
    if (one.bands)
      return flat_box_bands<Op>(img, d, bx, one.y, out, alloc, isa, band_budget, store_for(d), cancel);
  }
  // The tiles of a third axis that goes last: chunks of whole cache lines
  // of the plane offsets, each through every plane, about 4 row steps per
  // voxel.
  const index_t plane = d.nx * d.ny;
  Plan offsets;
  offsets.threads = split.plan.threads;
  offsets.cancel = cancel;
  offsets.grain = 8;
  offsets.min_block = std::max<index_t>(1, min_work / std::max<index_t>(1, 4 * d.nz));
  const index_t tile_workers = sides.tiles ? blocks_of(plane, offsets) : 1;
  const SlotScratch mem(alloc, std::max(split.workers(), tile_workers), per);
  if (!mem.ok()) return false;
  const Box first = sides.tiles ? Path::in_plane(bx) : bx;
  // The planes' output is read again by the tiles.
  const Store store = sides.tiles ? Store::cached : store_for(d);
  if (!run_parts(split, d, mem, [&](const Part &part, double *m) {
        return Path::planes(img, d, first, sides, out, m, part, isa, store);
      }))
    return false;
  if (sides.tiles) {
    // False only when stopped.
    return each_chunk(plane, offsets, chunk_of(plane, offsets, kPartsPerWorker),
                      [&](index_t o0, index_t o1, index_t slot) {
                        Path::third_axis(out, d, bx, mem.get(slot), o0, o1, isa);
                        return true;
                      });
  }
  return true;
}

template <class Op>
bool flat_runs(const double *img, Triple d, const double *ker, Triple kd, const Box &bx,
               double *out, Allocator &alloc, Isa isa, int threads, index_t min_work,
               Cancel *cancel = nullptr) {
  using Runs = FlatRuns<Op>;
  typename Runs::Plan plan;
  if (!Runs::plan(ker, kd, d, bx, &plan)) return false;
  // By planes, one part per worker: parts share the window rows at their
  // borders, so more of them cost more.
  const Split by_planes = split_of(d, threads, runs_steps(plan.runs), true, 1, min_work, cancel);
  const std::size_t per_planes = Runs::scratch_doubles_planes(d, kd, plan, by_planes.rows_per_part(d));
  if (SlotScratch::fits(by_planes.workers(), per_planes)) {
    const SlotScratch mem(alloc, by_planes.workers(), per_planes);
    return mem.ok() && run_parts(by_planes, d, mem, [&](const Part &part, double *m) {
             return Runs::run_planes(img, d, kd, plan, out, m, isa, part);
           });
  }
  const Split by_rows = split_of(d, threads, runs_steps(plan.runs), false, kPartsPerWorker, min_work, cancel);
  const SlotScratch mem(alloc, by_rows.workers(), Runs::scratch_doubles_rows(d, kd, plan));
  return mem.ok() && run_parts(by_rows, d, mem, [&](const Part &part, double *m) {
           return Runs::run_rows(img, d, kd, plan, out, m, isa, part);
         });
}

// A path that stops for cancel gives up as for a NaN; the general path
// then stops before its first chunk.
template <class Op>
void pass(const double *img, Triple d, const double *ker, Triple kd, double *out,
          Allocator &alloc, Isa isa, int threads, index_t min_work, Cancel *cancel) {
  Box bx;
  bool full;
  const bool flat = !flushes_subnormals() && flat_kernel(ker, kd, d, &bx, &full);
  if (flat && full &&
      flat_box<Op>(img, d, bx, out, alloc, isa, threads, min_work, FlatBox<Op>::kBandBudget, cancel))
    return;
  if (flat && !full && flat_runs<Op>(img, d, ker, kd, bx, out, alloc, isa, threads, min_work, cancel))
    return;
  fold<Op>(img, d, ker, kd, out, alloc, isa, threads, min_work, cancel);
}

}  // namespace vxmex::morph::detail

namespace vxmex::morph {

// Status::ok, or Status::cancelled (out then unspecified) when cancel
// asked to stop; it is checked every few milliseconds of work.
inline Status do_it(const double *img, Triple d, const double *ker, Triple kd, int dilate,
                    double *out, Allocator &alloc, int threads = 1,
                    index_t min_work = detail::kMinWorkPerThread, Cancel *cancel = nullptr) {
  if (d.count() == 0) return Status::ok;
  if (kd.count() == 0) {
    std::memcpy(out, img, sizeof(double) * std::size_t(d.count()));
    return Status::ok;
  }
  const Isa isa = best_isa();
  if (dilate)
    detail::pass<detail::Dilate>(img, d, ker, kd, out, alloc, isa, threads, min_work, cancel);
  else
    detail::pass<detail::Erode>(img, d, ker, kd, out, alloc, isa, threads, min_work, cancel);
  return stop_seen(cancel) ? Status::cancelled : Status::ok;
}

}  // namespace vxmex::morph

#endif
