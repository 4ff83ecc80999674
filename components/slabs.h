// Labelling in slabs on several threads: slabs of planes (of rows in a 2-D
// image) are scanned in parallel, each into its own stretch of the output
// and its own range of labels, the runs on the slabs' borders are then
// merged on the calling thread, and the rows are written in parallel.
//
// Slab k issues labels from 1 + (its first row) * (runs per row at most)
// on, in scan order, so labels still grow in storage order across slabs and
// every component's smallest label is that of its first run: numbering the
// roots in label order gives the single-threaded result.  The table holds
// every label any slab may issue (2 bytes per voxel with 32-bit labels),
// taken up front, as are every slab's row slots: workers never allocate.
#ifndef VXMEX_COMPONENTS_SLABS_H
#define VXMEX_COMPONENTS_SLABS_H

#include <algorithm>
#include <cstdint>

#include "../kernel/allocator.h"
#include "../kernel/threads.h"
#include "../kernel/types.h"
#include "labelling.h"
#include "run_stream.h"
#include "../kernel/scratch.h"
#include "translate_labels.h"
#include "tratab.h"

namespace vxmex::components::detail {

// Voxels per slab below which a thread costs more than it saves (measured
// on random 26-connected cubes: two threads gain from about 50^3 voxels).
constexpr index_t kMinVoxelsPerThread = index_t{1} << 16;

// The split of an image (leading ones dropped) into slabs of units: planes,
// or rows of a 2-D image.
inline Plan slab_plan(Triple d, int threads, index_t min_voxels = kMinVoxelsPerThread) {
  const index_t unit = d.nx * (d.nz > 1 ? d.ny : 1);
  Plan p;
  p.threads = threads;
  p.min_block = std::max<index_t>(1, min_voxels / unit);
  return p;
}

// Runs of row `cur` touching runs of row `nb` within `widen` voxels in x
// are merged in parent.  Rows are given by their records' fields.
template <class Label>
void merge_rows(const Label *cur, index_t cur_runs, const Label *nb, index_t nb_runs, index_t widen,
                Label *parent) {
  const index_t K = kRecordFields;
  index_t next = 0;
  for (index_t i = 0; i < cur_runs; ++i) {
    const index_t x0 = static_cast<index_t>(get(cur + K * i)) - widen;
    const index_t x1 = static_cast<index_t>(get(cur + K * i + 1)) + widen;
    while (next < nb_runs && static_cast<index_t>(get(nb + K * next + 1)) < x0) ++next;
    Label r = find_root(parent, get(cur + K * i + 2));
    for (index_t q = next; q < nb_runs && static_cast<index_t>(get(nb + K * q)) <= x1; ++q)
      r = fill_tratab(parent, r, get(nb + K * q + 2));
  }
}

// Labels bw (dimensions d, leading ones dropped, whose run stream fits in
// out) in the slabs of `split`; sets count.  no_memory when alloc refused a
// block, with everything released.
template <class Label>
Status label_slabs(const double *bw, Triple d, int conn, double *out, Allocator &alloc, const Plan &split,
                   index_t &count) {
  const index_t K = kRecordFields;
  const index_t nx = d.nx, rows = d.ny * d.nz;
  const bool planes = d.nz > 1;
  const index_t units = planes ? d.nz : d.ny, unit_rows = planes ? d.ny : 1;
  const index_t slabs = blocks_of(units, split);
  const index_t per = vxmex::detail::block_size(units, split);  // units per slab
  const index_t max_runs = (nx + 1) / 2;
  const index_t nw = mask_words(nx), slots = planes && per > 1 ? 2 * d.ny : 2;

  Scratch<Label> table(alloc), row_copy(alloc), diff(alloc);
  RowSlotScratch<Label> row_slots(alloc);
  Scratch<index_t> row_begin(alloc);
  if (!table.resize(static_cast<std::size_t>(rows * max_runs + 1)) || !row_slots.take(slabs, slots, nw) ||
      !row_begin.resize(static_cast<std::size_t>(rows + slabs)) ||
      !row_copy.resize(static_cast<std::size_t>(slabs * K * max_runs)) ||
      !diff.resize(static_cast<std::size_t>(slabs * (nx + 1))))
    return Status::no_memory;
  std::fill(diff.get(), diff.get() + slabs * (nx + 1), Label(0));
  Label *parent = table.get();
  parent[0] = 0;

  // Where slab k's stream starts and its labels begin and end.
  const auto first_row = [&](index_t k) { return k * per * unit_rows; };
  const auto stream_of = [&](index_t k) { return reinterpret_cast<Label *>(out + nx * first_row(k)); };
  index_t used[vxmex::detail::kMaxThreads];
  Label next[vxmex::detail::kMaxThreads];
  const ScanFunction<Label> scan_rows = choose_scan<Label>();
  Status st = parallel_for(units, split, [&](index_t u0, index_t u1, index_t k) {
    const index_t r0 = u0 * unit_rows, nrows = (u1 - u0) * unit_rows;
    RunStream<Label> s(alloc);  // in the output: never grows, never allocates
    s.w = stream_of(k);
    s.capacity = 8 * nx * nrows / static_cast<index_t>(sizeof(Label));
    Tratab<Label> t(alloc);
    t.view = parent;
    t.next = static_cast<Label>(1 + r0 * max_runs);
    t.capacity = t.limit = static_cast<std::uint64_t>(1 + (r0 + nrows) * max_runs);
    const Triple sub = planes ? Triple{nx, d.ny, u1 - u0} : Triple{nx, u1 - u0, 1};
    const Status r = scan_rows(bw + nx * r0, sub, conn, s, row_slots.set(k), t);
    used[k] = s.used;
    next[k] = t.next;
    return r;
  });
  if (st != Status::ok) return st;

  // Every row's first record, from the counts that end each row (global row
  // j of slab k at row_begin[j + k]; row_begin[last row of k + 1 + k] is the
  // slab's end).
  index_t *begin = row_begin.get();
  for (index_t k = 0; k < slabs; ++k) {
    const Label *w = stream_of(k);
    index_t end = used[k];
    const index_t r1 = std::min(rows, first_row(k + 1));
    begin[r1 + k] = end;
    for (index_t j = r1 - 1; j >= first_row(k); --j) {
      end -= 1 + K * static_cast<index_t>(get(w + end - 1));
      begin[j + k] = end;
    }
  }
  const auto records = [&](index_t j, index_t k) { return stream_of(k) + begin[j + k]; };
  const auto runs = [&](index_t j, index_t k) {
    return static_cast<index_t>(get(stream_of(k) + begin[j + k + 1] - 1));
  };

  // The borders: the first plane (row) of slab k against the last of k-1.
  const index_t wide = conn == 6 ? 0 : 1, side = conn == 26 ? 1 : 0;
  for (index_t k = 1; k < slabs; ++k) {
    const index_t j0 = first_row(k);
    for (index_t y = 0; y < unit_rows; ++y) {
      const index_t j = j0 + y, below = j - unit_rows;
      merge_rows(records(j, k), runs(j, k), records(below, k - 1), runs(below, k - 1), wide, parent);
      if (!planes || conn == 6) continue;
      if (y > 0)
        merge_rows(records(j, k), runs(j, k), records(below - 1, k - 1), runs(below - 1, k - 1), side, parent);
      if (y + 1 < unit_rows)
        merge_rows(records(j, k), runs(j, k), records(below + 1, k - 1), runs(below + 1, k - 1), side, parent);
    }
  }

  // Roots numbered in label order, slab by slab; a parent is always a
  // smaller label, so it is numbered before its children.
  Label components = 0;
  for (index_t k = 0; k < slabs; ++k)
    number_range(parent, 1 + first_row(k) * max_runs, next[k], components);

  st = parallel_for(units, split, [&](index_t u0, index_t u1, index_t k) {
    RunStream<Label> s(alloc);
    s.w = stream_of(k);
    s.used = used[k];
    translate_labels(s, nx, (u1 - u0) * unit_rows, parent, components, out + nx * first_row(k),
                     row_copy.get() + k * K * max_runs, diff.get() + k * (nx + 1));
    return Status::ok;
  });
  count = static_cast<index_t>(components);
  return st;
}

}  // namespace vxmex::components::detail

#endif
