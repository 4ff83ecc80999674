// Connected-component labelling of a 2-D or 3-D image of doubles: the
// scratch and the two passes.
//
// Method: one raster scan over runs.  Each image row is condensed into a
// bit mask (one bit per voxel, SSE2 compares) from which its runs are read
// with bit scans.  A run gets a provisional label, is merged in a
// union-find table with the runs of earlier rows that touch it, reading as
// few of their labels as their masks allow (labelling.h, settle.h), and is
// appended to the run stream as (first x, last x, label).  One ascending pass over the table then turns parent links into
// component numbers (tratab.h), and the rows are written from their runs
// (translate_labels.h).  The cost per voxel is the compare and the output
// store; everything else is per run.
//
// Memory: a row has at most ceil(nx/2) runs of 12 bytes (32-bit labels) and
// a 4-byte count, which fits in the row's 8*nx bytes of L for nx = 2 and
// nx >= 4 (a leading size of 1 is dropped first).  So the run stream lives
// in L itself, row j's records below row j's output bytes, and writing the
// rows backward reads every record before it is overwritten.  Beyond L
// there is the table (one label per issued label, grown geometrically) and
// what the scan keeps per row of two slices (12 bytes per 64 voxels, and
// 16).  64-bit labels (more than about 2^33 voxels) and rows of 3 voxels
// keep the stream in a block of its own.
#ifndef VXMEX_COMPONENTS_LABEL_IMAGE_H
#define VXMEX_COMPONENTS_LABEL_IMAGE_H

#include <algorithm>
#include <cstdint>

#include "../kernel/allocator.h"
#include "../kernel/cancel.h"
#include "../kernel/types.h"
#include "labelling.h"
#include "run_stream.h"
#include "../kernel/scratch.h"
#include "slabs.h"
#include "translate_labels.h"
#include "tratab.h"

namespace vxmex::components::detail {

// A leading size of 1 adds nothing: the image labelled as if it started at
// the next dimension.  3-D connectivity in a plane of constant x is the 2-D
// one (6: 4-connected, 18 and 26: 8-connected).
inline Triple drop_leading_ones(Triple d) {
  while (d.nx == 1 && d.ny * d.nz > 1) d = Triple{d.ny, d.nz, 1};
  return d;
}

// Labels the image bw of d.count() voxels into out (as many doubles, whose
// previous contents do not matter), with Label wide enough for the image
// (see fits_narrow_labels).  Sets count to the number of components.  On
// no_memory the allocator refused a block; everything taken is released
// and out holds no result.  With threads > 1 an image large enough for
// slabs of at least min_voxels voxels is labelled in slabs (slabs.h).
// cancelled, with the same release, when cancel asked to stop (the scan,
// the numbering and the output check it every few milliseconds of work).
template <class Label>
Status label_image(const double *bw, Triple d, int conn, double *out, Allocator &alloc, index_t &count,
                   int threads = 1, index_t min_voxels = kMinVoxelsPerThread, Cancel *cancel = nullptr) {
  count = 0;
  if (d.nx <= 0 || d.ny <= 0 || d.nz <= 0) return Status::ok;
  d = drop_leading_ones(d);
  const index_t K = kRecordFields;
  const index_t nx = d.nx, rows = d.ny * d.nz;
  const index_t max_runs = (nx + 1) / 2;  // per row

  // The stream lives in the output when every row's records fit in the
  // row's own 8*nx bytes.
  const index_t row_bytes = (K * max_runs + 1) * static_cast<index_t>(sizeof(Label));
  const bool in_output = row_bytes <= 8 * nx;
  if (in_output && threads > 1) {
    Plan split = slab_plan(d, threads, min_voxels);
    split.cancel = cancel;
    if (blocks_of(d.nz > 1 ? d.nz : d.ny, split) > 1)
      return label_slabs<Label>(bw, d, conn, out, alloc, split, min_voxels, count);
  }
  RunStream<Label> s(alloc);
  if (in_output) {
    s.w = reinterpret_cast<Label *>(out);
    s.capacity = 8 * nx * rows / static_cast<index_t>(sizeof(Label));
  } else {
    s.owned = true;
    s.capacity = std::min<index_t>((K * max_runs + 1) * rows, 4096);
    if (!s.block.resize(static_cast<std::size_t>(s.capacity))) return Status::no_memory;
    s.w = s.block.get();
  }

  Tratab<Label> t(alloc);
  if (!t.start(static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(max_runs) + 1)) return Status::no_memory;
  {
    RowSlotScratch<Label> row_slots(alloc);
    if (!row_slots.take(1, d.nz > 1 ? 2 * d.ny : 2, mask_words(nx))) return Status::no_memory;
    const Status st = scan(bw, d, conn, s, row_slots.set(0), t, Stop{cancel, true});
    if (st != Status::ok) return st;
  }

  const Label n = static_cast<Label>(t.next - 1);
  Scratch<Label> row_copy(alloc), diff(alloc);
  if (!row_copy.resize(static_cast<std::size_t>(K * max_runs)) ||
      !diff.resize(static_cast<std::size_t>(nx + 1)))
    return Status::no_memory;
  std::fill(diff.get(), diff.get() + nx + 1, Label(0));
  const Label *number = t.parent.get();
  // number_components(t.parent.get(), n), in blocks with a check between.
  Label components = 0;
  t.parent.get()[0] = 0;
  for (std::uint64_t l = 1; l <= std::uint64_t(n); l += kCheckVoxels) {
    if (stop_on_caller(cancel)) return Status::cancelled;
    number_range(t.parent.get(), l, std::min<std::uint64_t>(std::uint64_t(n) + 1, l + kCheckVoxels), components);
  }
  if (!translate_labels(s, nx, rows, [number](Label l) { return number[l]; }, components, out, row_copy.get(),
                        diff.get(), Stop{cancel, true}))
    return Status::cancelled;
  count = static_cast<index_t>(components);
  return Status::ok;
}

// Whether 32-bit labels hold every x, run count and label of the image (at
// most one label per run, plus the background's 0).
inline bool fits_narrow_labels(Triple d) {
  const std::uint64_t narrow = 0xffffffffu;
  d = drop_leading_ones(d);
  const std::uint64_t rows = static_cast<std::uint64_t>(d.ny) * static_cast<std::uint64_t>(d.nz);
  return static_cast<std::uint64_t>(d.nx) < narrow && rows < narrow &&
         rows * static_cast<std::uint64_t>((d.nx + 1) / 2) + 1 < narrow;
}

}  // namespace vxmex::components::detail

#endif
