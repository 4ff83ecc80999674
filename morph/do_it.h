// The kernel pass, do_it: the one table of paths, and the choice of the
// instruction set, once per call.
//
//   kernel (as T takes it)      element type T          isa          path       header
//   flat, filling a box in the  uint8_t                 sse2, avx    byte box   byte_box.h
//     plane, sides of at most 8
//   flat, filling its box       double, float, uint8_t  any          flat box   flat_box.h,
//                                                                               box_bands.h
//   flat, any other shape       double, float, uint8_t  any          flat runs  flat_runs.h
//   any other weights           double, float           any          fold       fold.h
//   (fallback of the flat ones) double, float, uint8_t  any          fold       fold.h
//
//   instruction set: chosen_isa() (kernel/simd.h: the best the processor
//   has, or what VXMEX_SIMD forces), except uint8_t on AVX without AVX2,
//   which takes SSE2 (AVX has no 256-bit byte steps; uint8_t on avx is
//   the byte box's AVX2 loops, and SSE2 for the shared row loops).
//
// Flat: every applied weight is exactly 1 (weight_as, steps.h); the anchor
// always takes part.  A flat path is taken only when the processor keeps
// subnormals (x86 FZ or DAZ, which a host may set, makes 1 * x differ from
// x; bytes have none), its scratch is within the limit and to be had, and
// the image turns out to hold no NaN and no -0; otherwise the fold does
// the whole pass, and it can do without scratch, so the pass does not
// fail.  The flat box goes by bands (box_bands.h) when the box is long on
// its third axis and the pass runs on one worker.
//
// Every path runs on up to `threads` threads, in parts of the output
// (parts.h), each thread with its own scratch; when any part of a flat
// path meets a NaN or a -0, the fold redoes the whole pass once every
// thread is done.  A cancel is polled between parts, tiles and bands, and
// every millisecond or so within them (Pace, parts.h), on every path.
#ifndef VXMEX_MORPH_DO_IT_H
#define VXMEX_MORPH_DO_IT_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "../kernel/allocator.h"
#include "../kernel/cancel.h"
#include "../kernel/options.h"
#include "../kernel/simd.h"
#include "../kernel/status.h"
#include "../kernel/types.h"
#include "box_bands.h"
#include "byte_box.h"
#include "flat_box.h"
#include "flat_kernel.h"
#include "flat_runs.h"
#include "fold.h"
#include "parts.h"
#include "scratch.h"
#include "steps.h"

namespace vxmex::morph::detail {

// The element types that the paths are instantiated for.
template <class T>
constexpr bool kPathType = std::is_same<T, double>::value || std::is_same<T, float>::value ||
                           std::is_same<T, std::uint8_t>::value;

// The instruction set that a path of T takes where isa is chosen.
template <class T>
Isa isa_for(Isa isa) {
  return std::is_same<T, std::uint8_t>::value && isa == Isa::avx && !has_avx2() ? Isa::sse2 : isa;
}

// f(Step<T, I, dilate>()) for the instruction set isa_for<T>(isa): the one
// place where a run-time choice becomes a path's type.  Returns what f
// returns.
template <class T, class F>
auto with_step(bool dilate, Isa isa, F &&f) {
  static_assert(kPathType<T>, "paths take double, float and uint8_t");
  switch (isa_for<T>(isa)) {
#if VXMEX_HAVE_AVX
    case Isa::avx:
      return dilate ? f(Dilate<T, Isa::avx>()) : f(Erode<T, Isa::avx>());
#endif
#if defined(__SSE2__)
    case Isa::sse2:
      return dilate ? f(Dilate<T, Isa::sse2>()) : f(Erode<T, Isa::sse2>());
#endif
    default:
      break;
  }
  return dilate ? f(Dilate<T, Isa::scalar>()) : f(Erode<T, Isa::scalar>());
}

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

// Outputs of at least this many bytes (32 MiB, the size of a large last
// cache level) that a pass writes once, with nothing read back, go past the
// cache (Store::streamed): little of it would still be in the cache when
// the caller reads it (measured on 256^3 doubles, one thread: 15^3 by
// bands 7 to 10 % faster).  Smaller ones stay in the cache for the caller.
constexpr std::size_t kStreamFromBytes = std::size_t(32) << 20;

// The same for the byte box (byte_box.h), whose loads are so few that
// reading each output line before it is written costs it a fifth to a
// third of its time: from 4 MiB (measured, one thread, 5 x 5: 3840^2 to
// 6144^2 20 to 35 % faster streamed, 2048^2 and 2880^2 alike).  It
// streams only rows of whole vectors from a 16-byte boundary (byte_box.h).
constexpr std::size_t kByteStreamFromBytes = std::size_t(4) << 20;

// How a pass stores an output of extents d that nothing reads back.
template <class T>
Store store_for(Triple d, std::size_t from = kStreamFromBytes) {
  return std::size_t(d.count()) * sizeof(T) >= from ? Store::streamed : Store::cached;
}

// band_budget: of FlatBox::sides (tests take 0 for the tiles).  Bands
// are for a pass that runs on one worker: on several, the tiles order,
// whose planes' pass is cut into parts of planes, is kept (measured on
// 256^3, 15^3, 8 threads: bands of 32 rows no faster in the pass alone,
// and through the host, whose output pages are fresh, as often slower as
// not).  False when the path gives way, or when cancel is seen.
template <class Op, class T = typename Op::value>
bool flat_box(const T *img, Triple d, const Box &bx, T *out, Allocator &alloc, int threads,
              index_t min_work, std::size_t band_budget = FlatBox<Op>::kBandBudget,
              Cancel *cancel = nullptr) {
  using Path = FlatBox<Op>;
  const typename Path::Sides sides = Path::sides(d, bx, 0);
  const std::size_t per = Path::scratch_items(d, bx, 0);
  // Fewer threads where the scratch of as many would pass the limit.
  const Split split = split_of(d, SlotScratch<T>::threads_within_limit(threads, per),
                               box_steps<Op>(bx, sides), false, kPartsPerWorker, min_work, cancel);
  if (split.workers() <= 1) {
    const typename Path::Sides one = Path::sides(d, bx, band_budget);
    if (one.bands)
      return BoxBands<Op>::run(img, d, bx, one.y, out, alloc, band_budget, store_for<T>(d), cancel);
  }
  // The tiles of a third axis that goes last: chunks of whole cache lines
  // of the plane offsets, each through every plane, about 4 row steps per
  // voxel.
  const index_t plane = d.nx * d.ny;
  Plan offsets;
  offsets.threads = split.plan.threads;
  offsets.grain = index_t(64 / sizeof(T));
  offsets.min_block = std::max<index_t>(1, min_work / std::max<index_t>(1, 4 * d.nz));
  offsets.cancel = cancel;
  const index_t tile_workers = sides.tiles ? blocks_of(plane, offsets) : 1;
  const SlotScratch<T> mem(alloc, std::max(split.workers(), tile_workers), per);
  if (!mem.ok()) return false;
  const Box first = sides.tiles ? Path::in_plane(bx) : bx;
  // The planes' output is read again by the tiles.
  const Store store = sides.tiles ? Store::cached : store_for<T>(d);
  if (!run_parts(split, d, mem, [&](const Part &part, T *m) {
        return Path::planes(img, d, first, sides, out, m, part, store);
      }))
    return false;
  if (sides.tiles) {
    // False only when stopped.
    return each_chunk(plane, offsets, chunk_of(plane, offsets, kPartsPerWorker),
                      [&](index_t o0, index_t o1, index_t slot) {
                        Path::third_axis(out, d, bx, mem.get(slot), o0, o1);
                        return true;
                      });
  }
  return true;
}

// The byte box (byte_box.h) where it takes the box, in parts of rows (or
// of planes); false when it does not, when its scratch cannot be had, or
// when cancel is seen.
template <class Op, class T = typename Op::value>
bool byte_box(const T *img, Triple d, const Box &bx, T *out, Allocator &alloc, int threads,
              index_t min_work, Cancel *cancel) {
#if VXMEX_BYTE_BOX
  if constexpr (std::is_same<T, std::uint8_t>::value) {
    using Path = ByteBox<Op>;
    if (!Path::takes(bx)) return false;
    // About (ly + 2 lx) / 2 + 2 row steps per voxel, counted as full ones.
    const index_t steps = (bx.by - bx.ay + 1 + 2 * (bx.bx - bx.ax + 1)) / 2 + 2;
    const Split split = split_of(d, threads, steps, false, kPartsPerWorker, min_work, cancel);
    const SlotScratch<T> mem(alloc, split.workers(), Path::scratch_items(d));
    return mem.ok() && run_parts(split, d, mem, [&](const Part &part, T *m) {
             return Path::rows(img, d, bx, out, m, part, store_for<T>(d, kByteStreamFromBytes));
           });
  }
#endif
  (void)img, (void)d, (void)bx, (void)out, (void)alloc, (void)threads, (void)min_work,
      (void)cancel;
  return false;
}

// False when the path gives way, or when cancel is seen.
template <class Op, class T = typename Op::value>
bool flat_runs(const T *img, Triple d, const double *ker, Triple kd, const Box &bx, T *out,
               Allocator &alloc, int threads, index_t min_work, Cancel *cancel = nullptr) {
  using Runs = FlatRuns<Op>;
  typename Runs::Plan plan;
  if (!Runs::plan(ker, kd, d, bx, &plan)) return false;
  // By planes, one part per worker: parts share the window rows at their
  // borders, so more of them cost more.
  const Split by_planes = split_of(d, threads, runs_steps(plan.runs), true, 1, min_work, cancel);
  const std::size_t per_planes = Runs::scratch_items_planes(d, kd, plan, by_planes.rows_per_part(d));
  if (SlotScratch<T>::fits(by_planes.workers(), per_planes)) {
    const SlotScratch<T> mem(alloc, by_planes.workers(), per_planes);
    return mem.ok() && run_parts(by_planes, d, mem, [&](const Part &part, T *m) {
             return Runs::run_planes(img, d, kd, plan, out, m, part);
           });
  }
  const Split by_rows =
      split_of(d, threads, runs_steps(plan.runs), false, kPartsPerWorker, min_work, cancel);
  const SlotScratch<T> mem(alloc, by_rows.workers(), Runs::scratch_items_rows(d, kd, plan));
  return mem.ok() && run_parts(by_rows, d, mem, [&](const Part &part, T *m) {
           return Runs::run_rows(img, d, kd, plan, out, m, part);
         });
}

// The paths of the table, in order.
template <class Op, class T = typename Op::value>
Status pass(const T *img, Triple d, const double *ker, Triple kd, T *out, Allocator &alloc,
            int threads, index_t min_work, Cancel *cancel) {
  Box bx;
  bool full;
  const bool keeps = std::numeric_limits<T>::is_integer || !flushes_subnormals();
  const bool flat = keeps && flat_kernel<T>(ker, kd, d, &bx, &full);
  if (flat && full && byte_box<Op>(img, d, bx, out, alloc, threads, min_work, cancel))
    return stop_seen(cancel) ? Status::cancelled : Status::ok;
  if (stop_seen(cancel)) return Status::cancelled;
  if (flat && full && flat_box<Op>(img, d, bx, out, alloc, threads, min_work,
                                   FlatBox<Op>::kBandBudget, cancel))
    return stop_seen(cancel) ? Status::cancelled : Status::ok;
  if (stop_seen(cancel)) return Status::cancelled;
  if (flat && !full && flat_runs<Op>(img, d, ker, kd, bx, out, alloc, threads, min_work, cancel))
    return stop_seen(cancel) ? Status::cancelled : Status::ok;
  if (stop_seen(cancel)) return Status::cancelled;
  // A part that stopped within itself (Pace) may have been the last one.
  if (!fold<Op>(img, d, ker, kd, out, alloc, threads, min_work, cancel) || stop_seen(cancel))
    return Status::cancelled;
  return Status::ok;
}

// The pass over arguments that the entry has checked (morph.h): out takes
// the result whatever it holds on entry.  dilate: non-zero for dilation.
// min_work: work per thread at the least (parts.h); isa: the instruction
// set (tests force one).
template <class T>
Status do_it(const T *img, Triple d, const double *ker, Triple kd, int dilate, T *out,
             const Options &opt, index_t min_work = kMinWorkPerThread, Isa isa = chosen_isa()) {
  if (d.count() == 0) return Status::ok;
  if (stop_on_caller(opt.cancel)) return Status::cancelled;
  if (kd.count() == 0) {
    std::memcpy(out, img, sizeof(T) * std::size_t(d.count()));
    return Status::ok;
  }
  Allocator &alloc = allocator_of(opt);
  const int threads = threads_of(opt);
  return with_step<T>(dilate != 0, isa, [&](auto op) {
    return pass<decltype(op)>(img, d, ker, kd, out, alloc, threads, min_work, opt.cancel);
  });
}

}  // namespace vxmex::morph::detail

#endif
