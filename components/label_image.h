// Connected-component labelling of a 2-D or 3-D mask: the scratch and the
// two passes.
//
// Method: one raster scan over runs.  Each mask row is condensed into a bit
// mask (one bit per voxel, SSE2 compares) from which its runs are read
// with bit scans.  A run gets a provisional label, is merged in a
// union-find table with the runs of earlier rows that touch it, reading as
// few of their labels as their masks allow (labelling.h, settle.h), and is
// appended to the run stream as (first x, last x, label).  One ascending
// pass over the table then turns parent links into component numbers
// (tratab.h), and the rows are written from their runs
// (translate_labels.h).  The cost per voxel is the compare and the output
// store; everything else is per run.
//
// Memory: a row has at most ceil(nx/2) runs of 12 bytes (32-bit labels)
// and a 4-byte count, which fits in the row's 8*nx bytes of an output of
// 8-byte labels for nx = 2 and nx >= 4 (a leading size of 1 is dropped
// first).  So the run stream lives in the output itself, row j's records
// below row j's output bytes, and writing the rows backward reads every
// record before it is overwritten.  In an output of 4-byte labels (and
// with 64-bit provisional labels, for more than about 2^33 voxels) rows of
// many short runs could outgrow that, so the stream there is bounded: the
// records of the rows so far must end within their output bytes (random
// masks of any density take at most 3 of the 4 bytes a voxel), and only
// where they do not is a block of its own taken.  Beyond the output there
// is the table (one label per issued label, grown geometrically) and what
// the scan keeps per row of two slices (12 bytes per 64 voxels, and 16).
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

// For a block: value[c] = 1 + the whole-volume index of the first voxel of
// component c (value[0] = 0), from the parent links of labels 1..n before
// they are numbered.  A component's first voxel starts its first run,
// which issued the component's smallest label, its root; the earliest
// record of a label is the run that issued it, so the records read last
// row first leave each label's first voxel.
template <class Label>
bool block_labels(const RunStream<Label> &s, index_t nx, index_t rows, const Label *parent, Label n, const Run &run,
                  Allocator &alloc, Scratch<Label> &value) {
  Scratch<index_t> first(alloc);
  if (!first.resize(static_cast<std::size_t>(n) + 1) || !value.resize(static_cast<std::size_t>(n) + 1)) return false;
  index_t *f = first.get();
  index_t end = s.used;
  for (index_t j = rows - 1; j >= 0; --j) {
    const index_t k = static_cast<index_t>(get(s.w + end - 1));
    const index_t begin = end - 1 - kRecordFields * k;
    for (index_t i = k - 1; i >= 0; --i) {
      const Label *rec = s.w + begin + kRecordFields * i;
      f[static_cast<index_t>(get(rec + 2))] = nx * j + static_cast<index_t>(get(rec));
    }
    end = begin;
  }
  const Triple b = *run.block, o = *run.origin, w = *run.whole;
  Label *v = value.get();
  v[0] = 0;
  Label c = 0;
  for (Label l = 1; l <= n; ++l) {
    if (parent[l] != l) continue;
    const index_t at = f[l], x = at % b.nx, y = at / b.nx % b.ny, z = at / (b.nx * b.ny);
    v[++c] = static_cast<Label>(1 + (o.nx + x) + w.nx * ((o.ny + y) + w.ny * (o.nz + z)));
  }
  return true;
}

// One scan on the calling thread, its run stream in the output or in a
// block of its own (owned).  full: a bounded stream in the output had no
// room for a row.
template <class Label, class Mask, class Out>
Status label_rows(const Mask *bw, Triple d, int conn, Out *out, Allocator &alloc, index_t &count,
                  const Run &run, bool owned, bool &full) {
  const index_t K = kRecordFields;
  const index_t nx = d.nx, rows = d.ny * d.nz;
  const index_t max_runs = (nx + 1) / 2;  // per row
  const index_t out_row_bytes = static_cast<index_t>(sizeof(Out)) * nx;
  RunStream<Label> s(alloc);
  if (!owned) {
    s.w = reinterpret_cast<Label *>(out);
    s.capacity = out_row_bytes * rows / static_cast<index_t>(sizeof(Label));
    if ((K * max_runs + 1) * static_cast<index_t>(sizeof(Label)) > out_row_bytes) s.row_bytes = out_row_bytes;
  } else {
    s.owned = true;
    s.capacity = std::min<index_t>((K * max_runs + 1) * rows, 4096);
    if (!s.block.resize(static_cast<std::size_t>(s.capacity))) return Status::no_memory;
    s.w = s.block.get();
  }

  Tratab<Label> t(alloc);
  if (!t.start(static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(max_runs) + 1))
    return Status::no_memory;
  const Stop stop{run.cancel, true};
  {
    RowSlotScratch<Label> row_slots(alloc);
    if (!row_slots.take(1, d.nz > 1 ? 2 * d.ny : 2, mask_words(nx))) return Status::no_memory;
    const Status st = choose_scan<Mask, Label>(run.isa)(bw, d, conn, s, row_slots.set(0), t, stop);
    full = s.full;
    if (st != Status::ok) return st;
  }

  const Label n = static_cast<Label>(t.next - 1);
  Scratch<Label> row_copy(alloc), diff(alloc);
  if (!row_copy.resize(static_cast<std::size_t>(K * max_runs)) ||
      !diff.resize(static_cast<std::size_t>(nx + 1)))
    return Status::no_memory;
  std::fill(diff.get(), diff.get() + nx + 1, Label(0));
  Scratch<Label> value(alloc);  // of a block's components: their labels
  if (run.block && !block_labels(s, nx, rows, t.parent.get(), n, run, alloc, value)) return Status::no_memory;
  const Label *number = t.parent.get();
  const Label components = number_components(t.parent.get(), n);
  if (static_cast<std::uint64_t>(components) > run.most) return Status::label_overflow;
  Status st;
  if (run.block) {
    const Label *v = value.get();
    st = translate_labels(s, nx, rows, [number, v](Label l) { return v[number[l]]; }, ~Label(0), out,
                          row_copy.get(), diff.get(), stop, run.isa);
    if (run.list)
      for (Label c = 1; c <= components; ++c) static_cast<Out *>(run.list)[c - 1] = static_cast<Out>(v[c]);
  } else {
    st = translate_labels(s, nx, rows, [number](Label l) { return number[l]; }, components, out, row_copy.get(),
                          diff.get(), stop, run.isa);
  }
  if (st == Status::ok) count = static_cast<index_t>(components);
  return st;
}

// Labels the image bw of d.count() voxels into out (as many labels, whose
// previous contents do not matter), with Label wide enough for the image
// (see fits_narrow_labels).  Sets count to the number of components; it
// stays 0 on any other status than ok.  no_memory: the allocator refused
// a block; everything taken is released.  With run.threads > 1 an image
// large enough for slabs of at least run.min_voxels voxels is labelled in
// slabs (slabs.h).
//
// The run stream lives in out.  Where a row's records may need more bytes
// than the row's output (outputs of 4 bytes), the stream is bounded, and
// in the rare image whose records outgrow the output so far (rows of
// many short runs early on) the scan starts again with a stream of its
// own.
template <class Label, class Mask, class Out>
Status label_image(const Mask *bw, Triple d, int conn, Out *out, Allocator &alloc, index_t &count,
                   const Run &run = Run()) {
  count = 0;
  if (d.nx <= 0 || d.ny <= 0 || d.nz <= 0) return Status::ok;
  d = drop_leading_ones(d);
  bool full = false;
  if (run.threads > 1) {
    const Plan split = slab_plan(d, run.threads, run.min_voxels);
    if (blocks_of(d.nz > 1 ? d.nz : d.ny, split) > 1) {
      const Status st = label_slabs<Label>(bw, d, conn, out, alloc, split, run, count, full);
      if (!full) return st;
      count = 0;
    }
  }
  if (!full) {
    const Status st = label_rows<Label>(bw, d, conn, out, alloc, count, run, false, full);
    if (!full) return st;
  }
  return label_rows<Label>(bw, d, conn, out, alloc, count, run, true, full);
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
