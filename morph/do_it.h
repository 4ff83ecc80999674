// The kernel pass: picks the path for the kernel and the image.
//
//   a flat box              flat_box.h   separable extremes
//   any other flat kernel   flat_runs.h  windows of runs, by planes or by rows
//   everything else         fold.h       the per-voxel fold, loops interchanged
//
// A flat path is taken only when the processor keeps subnormals (x86 FZ or
// DAZ, which a host may set, makes 1 * x differ from x), its scratch is
// within the limit and to be had, and the image turns out to hold no NaN
// and no -0; otherwise the general path does the whole pass, and it needs
// no scratch, so the pass cannot fail.
#ifndef VXMEX_MORPH_DO_IT_H
#define VXMEX_MORPH_DO_IT_H

#include <cstring>

#include "../kernel/allocator.h"
#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "flat_box.h"
#include "flat_kernel.h"
#include "flat_runs.h"
#include "fold.h"
#include "scratch.h"

namespace vxmex::morph::detail {

template <class Op>
bool flat_box(const double *img, Triple d, const Box &bx, double *out, Allocator &alloc, Isa isa) {
  ScratchBlock mem(alloc, FlatBox<Op>::scratch_doubles(d, bx));
  return mem.get() && FlatBox<Op>::run(img, d, bx, out, mem.get(), isa);
}

template <class Op>
bool flat_runs(const double *img, Triple d, const double *ker, Triple kd, const Box &bx,
               double *out, Allocator &alloc, Isa isa) {
  using Runs = FlatRuns<Op>;
  static thread_local typename Runs::Plan plan;  // about 10 KiB: off the stack
  if (!Runs::plan(ker, kd, d, bx, &plan)) return false;
  const std::size_t by_planes = Runs::scratch_doubles_planes(d, kd, plan);
  if (by_planes <= kScratchLimitDoubles) {
    ScratchBlock mem(alloc, by_planes);
    return mem.get() && Runs::run_planes(img, d, kd, plan, out, mem.get(), isa);
  }
  ScratchBlock mem(alloc, Runs::scratch_doubles_rows(d, kd, plan));
  return mem.get() && Runs::run_rows(img, d, kd, plan, out, mem.get(), isa);
}

template <class Op>
void pass(const double *img, Triple d, const double *ker, Triple kd, double *out,
          Allocator &alloc, Isa isa) {
  Box bx;
  bool full;
  const bool flat = !flushes_subnormals() && flat_kernel(ker, kd, d, &bx, &full);
  if (flat && full && flat_box<Op>(img, d, bx, out, alloc, isa)) return;
  if (flat && !full && flat_runs<Op>(img, d, ker, kd, bx, out, alloc, isa)) return;
  fold<Op>(img, d, ker, kd, out, isa);
}

}  // namespace vxmex::morph::detail

namespace vxmex::morph {

inline void do_it(const double *img, Triple d, const double *ker, Triple kd, int dilate,
                  double *out, Allocator &alloc) {
  if (d.count() == 0) return;
  if (kd.count() == 0) {
    std::memcpy(out, img, sizeof(double) * std::size_t(d.count()));
    return;
  }
  const Isa isa = best_isa();
  if (dilate)
    detail::pass<detail::Dilate>(img, d, ker, kd, out, alloc, isa);
  else
    detail::pass<detail::Erode>(img, d, ker, kd, out, alloc, isa);
}

}  // namespace vxmex::morph

#endif
