// Connected components of a 2-D or 3-D image of doubles.
//
//   vxmex::index_t num;
//   vxmex::Status s = vxmex::components::label(bw, {nx, ny, nz}, 26, out,
//                                              vxmex::heap_allocator(), num);
//
// A voxel is foreground when it does not compare equal to 0 (NaN and +-Inf
// are foreground, -0 is background).  Voxels touch across faces (conn 6),
// faces and edges (18), or faces, edges and corners (26); a 2-D image
// (nz = 1) is labelled with 4-connectivity under 6 and 8-connectivity
// under 18 and 26.  Components are numbered 1, 2, ... by the linear index
// of their first voxel in storage order (x fastest); background is 0.
//
// With threads > 1 an image of more than min_voxels voxels per thread is
// labelled in slabs of planes (of rows in 2-D) on that many threads, with
// the same result; its table then takes 2 bytes per voxel up front.
#ifndef VXMEX_COMPONENTS_COMPONENTS_H
#define VXMEX_COMPONENTS_COMPONENTS_H

#include <cstdint>

#include "../kernel/allocator.h"
#include "../kernel/cancel.h"
#include "../kernel/types.h"
#include "label_image.h"

namespace vxmex::components {

// Labels bw (d.count() doubles, element (x, y, z) at x + nx*(y + ny*z))
// into out (d.count() doubles, which must not overlap bw), and sets count
// to the number of components.  Scratch comes from alloc and is all
// released before the call returns.
//
// Returns ok; no_memory when alloc refused a block (out then holds no
// result and count is 0); bad_argument, with nothing written, when conn is
// not 6, 18 or 26, an extent is negative or d.count() overflows;
// cancelled, like no_memory, when cancel asked to stop (it is checked
// every few milliseconds of work).
inline Status label(const double *bw, Triple d, int conn, double *out, Allocator &alloc,
                    index_t &count, int threads = 1, index_t min_voxels = detail::kMinVoxelsPerThread,
                    Cancel *cancel = nullptr) {
  count = 0;
  index_t xy, n;
  if ((conn != 6 && conn != 18 && conn != 26) || d.nx < 0 || d.ny < 0 || d.nz < 0 ||
      __builtin_mul_overflow(d.nx, d.ny, &xy) || __builtin_mul_overflow(xy, d.nz, &n))
    return Status::bad_argument;
  const Status s = detail::fits_narrow_labels(d)
                       ? detail::label_image<std::uint32_t>(bw, d, conn, out, alloc, count, threads, min_voxels,
                                                            cancel)
                       : detail::label_image<std::uint64_t>(bw, d, conn, out, alloc, count, threads, min_voxels,
                                                            cancel);
  if (s != Status::ok) count = 0;
  return s;
}

}  // namespace vxmex::components

#endif
