// Weighted dilation and erosion of 2-D and 3-D images of doubles.
//
//   #include <vxmex/morph/morph.h>
//   vxmex::morph::do_it(img, {nx, ny, nz}, ker, {kx, ky, kz}, 1, out,
//                       vxmex::heap_allocator());
//
// Every output voxel becomes the fold of its own value and then of
// w * neighbour for every kernel element with a non-zero weight whose
// neighbour lies inside the image, the first kernel subscript outermost and
// the third innermost.  Element (l, m, n) weights voxel (i + l - kx/2,
// j + m - ky/2, k + n - kz/2) (a correlation: the kernel is not mirrored).
// A fold step of dilation is o = (o > p) ? o : p, of erosion
// o = (o > p) ? p : o: NaN and signed zeros follow from that comparison,
// bit for bit.  A 2-D image or kernel has nz = 1 (kz = 1).
#ifndef VXMEX_MORPH_MORPH_H
#define VXMEX_MORPH_MORPH_H

#include "../kernel/allocator.h"
#include "../kernel/types.h"
#include "do_it.h"

// The entry, defined in do_it.h:
//
//   Status vxmex::morph::do_it(const double *img, Triple d, const double *ker,
//                              Triple kd, int dilate, double *out,
//                              Allocator &alloc, int threads = 1,
//                              index_t min_work = kMinWorkPerThread,
//                              Cancel *cancel = nullptr);
//
// img: nx*ny*nz doubles in column-major order (i fastest), read only.
// ker: kx*ky*kz weights in the same order, read only; any extents, 0 too.
// dilate: non-zero for dilation, zero for erosion.
// out: nx*ny*nz doubles, not overlapping img; whatever it holds on entry,
//      it receives the result.
// alloc: scratch for the flat-kernel paths and for the general path's
//      rings of rows, all released before return.  A refused request only
//      makes the pass take the general path, or that path read its rows in
//      place, so the pass always succeeds, with the same result.  Called on
//      the calling thread only.
// threads: at most this many threads (parts.h); an image too small to
//      give each of them min_work (voxels times row steps per voxel) runs
//      on fewer, down to the calling thread alone.  The result is the same
//      for every count.
// cancel: polled between chunks of work, every few milliseconds; once it
//      asks to stop, do_it returns Status::cancelled with out unspecified
//      (else Status::ok: the pass cannot fail otherwise).
// vxmex::morph::index_l(i, j, k, d) (fold.h) is the linear index of voxel
// (i, j, k), or -1 outside d.

#endif
