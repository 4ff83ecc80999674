// Labelling in slabs on several threads: slabs of planes (of rows in a 2-D
// image) are scanned by whichever worker is free, each into its own
// stretch of the output and its own range of labels; the runs on a border
// between two slabs are merged as soon as both are scanned, by the worker
// that finished the second; then the rows are written, slab by slab, in
// parallel.
//
// Slab k issues labels from 1 + (its first row) * (runs per row at most)
// on, in scan order, so labels still grow in storage order across slabs and
// every component's smallest label is that of its first run: numbering the
// roots in label order gives the single-threaded result.  Border merges run
// at the same time as one another and as the scans of other slabs: they
// touch only the table entries of scanned slabs, through atomic loads and
// compare-and-swap links (a root is linked under the smaller root, so
// every set's root stays its smallest label whatever the order of merges).
// The table holds every label any slab may issue (2 bytes per voxel with
// 32-bit labels), taken up front as a sparse block (each slab touches only
// the start of its range), as are the workers' row slots: workers never
// allocate.  Several slabs per worker keep a worker that the machine
// slows down from holding up the others.
#ifndef VXMEX_COMPONENTS_SLABS_H
#define VXMEX_COMPONENTS_SLABS_H

#include <algorithm>
#include <cstdint>
#include <utility>

#include "../kernel/allocator.h"
#include "../kernel/cancel.h"
#include "../kernel/simd.h"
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

// How a call runs: threads, the slab size below which a thread is not
// worth it, the cancel request, the most components the output type can
// number, and the instruction set.
struct Run {
  int threads = 1;
  index_t min_voxels = kMinVoxelsPerThread;
  Cancel *cancel = nullptr;
  std::uint64_t most = ~std::uint64_t{0};
  Isa isa = Isa::scalar;  // the entry sets chosen_isa()
  // For a block of a larger volume (chunked.h), labelled on one thread:
  // the block's extents (as given, before leading ones are dropped), its
  // origin and the whole volume's extents; components then take the
  // labels 1 + (whole-volume index of their first voxel), and list, when
  // set, receives them in increasing order.
  const Triple *block = nullptr, *origin = nullptr, *whole = nullptr;
  void *list = nullptr;  // Out *
};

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
// are merged in parent, which other threads merge in at the same time
// (the entries reached belong to slabs already scanned).  Rows are given
// by their records' fields.
template <class Label>
void merge_rows(const Label *cur, index_t cur_runs, const Label *nb, index_t nb_runs, index_t widen,
                Label *parent) {
  const index_t K = kRecordFields;
  Cursor n{0, K * nb_runs, widen};
  for (index_t i = 0; i < cur_runs; ++i) {
    Label r = get(cur + K * i + 2);
    for_each_touching(nb, n, static_cast<index_t>(get(cur + K * i)), static_cast<index_t>(get(cur + K * i + 1)),
                      [&](Label l) { r = unite<SharedLinks>(parent, r, l); });
  }
}

// What a slab leaves for the border merges, the numbering and the output.
template <class Label>
struct SlabEnd {
  index_t used;       // fields of its stream
  Label first, next;  // its first label and one past its last
  unsigned scanned;   // of this slab and the one before: how many are scanned
  Label roots;        // of its labels, how many are roots
};

// Numbering many labels in parallel, in two passes over every slab's
// labels.  The first points every label at its root (a root is its own
// entry; labels of other slabs are read as other workers re-point them, to
// their roots, so every value read is an ancestor) and counts the slab's
// roots.  The second gives the roots their numbers, from the count of the
// roots of the slabs before on, marked with the top bit, which no label
// reaches: a label's number is then its own entry if that is marked, else
// its root's.
template <class Label>
constexpr Label kNumbered = Label(1) << (8 * sizeof(Label) - 1);

template <class Label>
void point_at_roots(Label *parent, SlabEnd<Label> &slab) {
  Label roots = 0;
  for (Label l = slab.first; l < slab.next; ++l) {
    const Label p = parent[l];
    if (p == l) {
      ++roots;
      continue;
    }
    Label r = p;
    if (p >= slab.first)
      r = parent[p];  // already its root
    else
      for (Label q; (q = __atomic_load_n(SharedLinks::word(parent + r), __ATOMIC_RELAXED)) != r;) r = q;
    __atomic_store_n(SharedLinks::word(parent + l), r, __ATOMIC_RELAXED);
  }
  slab.roots = roots;
}

template <class Label>
void number_roots(Label *parent, const SlabEnd<Label> &slab, Label count) {
  for (Label l = slab.first; l < slab.next; ++l)
    if (parent[l] == l) parent[l] = ++count | kNumbered<Label>;
}

// Slabs per worker: enough that a worker slowed down by the machine hands
// its share to the others, few enough that the border merges stay small.
constexpr index_t kSlabsPerWorker = 4;

// Labels bw (dimensions d, leading ones dropped) in slabs over the
// workers of `split`, each slab's run stream in its part of out; sets
// count.  no_memory when alloc refused a block, with everything released.
// Where a row's records may outgrow its output (see label_image), full is
// set when a slab's did, and nothing is labelled.
template <class Label, class Mask, class Out>
Status label_slabs(const Mask *bw, Triple d, int conn, Out *out, Allocator &alloc, const Plan &split,
                   const Run &run, index_t &count, bool &full) {
  const index_t K = kRecordFields;
  const index_t nx = d.nx, rows = d.ny * d.nz;
  const bool planes = d.nz > 1;
  const index_t units = planes ? d.nz : d.ny, unit_rows = planes ? d.ny : 1;
  const index_t workers = blocks_of(units, split);
  // Units per slab: at least the plan's smallest block.  The workers take
  // the slabs as they become free, one at a time.
  const index_t many = kSlabsPerWorker * workers;
  const index_t per = std::max(std::max<index_t>(1, split.min_block), (units + many - 1) / many);
  const index_t slabs = (units + per - 1) / per;
  Plan each;
  each.threads = static_cast<int>(workers);
  each.cancel = run.cancel;
  // Slab k's units [u0, u1) on worker w.
  const auto each_slab = [&](const auto &body) {
    return dynamic_for(slabs, each, 1, [&](index_t k0, index_t k1, index_t w) {
      for (index_t k = k0; k < k1; ++k) {
        const index_t u0 = k * per;
        const Status r = body(k, u0, std::min(units, u0 + per), w);
        if (r != Status::ok) return r;
      }
      return Status::ok;
    });
  };
  const index_t max_runs = (nx + 1) / 2;
  const index_t nw = mask_words(nx), slots = planes && per > 1 ? 2 * d.ny : 2;

  Scratch<Label> table(alloc), row_copy(alloc), diff(alloc);
  RowSlotScratch<Label> row_slots(alloc);
  Scratch<index_t> row_begin(alloc);
  Scratch<SlabEnd<Label>> ends(alloc);
  if (!table.take_sparse(static_cast<std::size_t>(rows * max_runs + 1)) || !row_slots.take(workers, slots, nw) ||
      !row_begin.resize(static_cast<std::size_t>(rows + slabs)) ||
      !row_copy.resize(static_cast<std::size_t>(workers * K * max_runs)) ||
      !diff.resize(static_cast<std::size_t>(workers * (nx + 1))) || !ends.resize(static_cast<std::size_t>(slabs)))
    return Status::no_memory;
  std::fill(diff.get(), diff.get() + workers * (nx + 1), Label(0));
  Label *parent = table.get();
  parent[0] = 0;
  SlabEnd<Label> *slab = ends.get();

  // Where slab k's stream starts; global row j of slab k begins at field
  // begin[j + k] of it, and begin[(the slab's last row) + 1 + k] is the
  // stream's end.
  const auto first_row = [&](index_t k) { return k * per * unit_rows; };
  const auto stream_of = [&](index_t k) { return reinterpret_cast<Label *>(out + nx * first_row(k)); };
  const index_t out_row_bytes = static_cast<index_t>(sizeof(Out)) * nx;
  const bool bounded = (K * max_runs + 1) * static_cast<index_t>(sizeof(Label)) > out_row_bytes;
  bool any_full = false;  // written by the workers as they find it, read after the join
  for (index_t k = 0; k < slabs; ++k)
    slab[k] = SlabEnd<Label>{0, static_cast<Label>(1 + first_row(k) * max_runs), 0, 0, 0};
  index_t *begin = row_begin.get();
  const auto records = [&](index_t j, index_t k) { return stream_of(k) + begin[j + k]; };
  const auto runs = [&](index_t j, index_t k) {
    return static_cast<index_t>(get(stream_of(k) + begin[j + k + 1] - 1));
  };

  // The border below slab k: its first plane (row) against the last of k-1.
  const index_t wide = conn == 6 ? 0 : 1, side = conn == 26 ? 1 : 0;
  const auto merge_border = [&](index_t k) {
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
  };
  // Border k is merged by the second of slabs k-1 and k to be scanned; the
  // count's acquire makes the other slab's stream and entries visible.
  const auto second_of = [&](index_t k) {
    return __atomic_fetch_add(&slab[k].scanned, 1u, __ATOMIC_ACQ_REL) == 1;
  };

  const ScanFunction<Mask, Label> scan_rows = choose_scan<Mask, Label>(run.isa);
  Status st = each_slab([&](index_t k, index_t u0, index_t u1, index_t w) {
    const index_t r0 = u0 * unit_rows, nrows = (u1 - u0) * unit_rows;
    RunStream<Label> s(alloc);  // in the output: never grows, never allocates
    s.w = stream_of(k);
    s.capacity = out_row_bytes * nrows / static_cast<index_t>(sizeof(Label));
    if (bounded) s.row_bytes = out_row_bytes;
    Tratab<Label> t(alloc);
    t.view = parent;
    t.next = slab[k].first;
    t.capacity = t.limit = static_cast<std::uint64_t>(1 + (r0 + nrows) * max_runs);
    const Triple sub = planes ? Triple{nx, d.ny, u1 - u0} : Triple{nx, u1 - u0, 1};
    RowSlots<Label> slab_rows = row_slots.set(w);
    slab_rows.row_begin = begin + r0 + k;
    const Status r = scan_rows(bw + nx * r0, sub, conn, s, slab_rows, t, Stop{run.cancel, w == 0});
    if (s.full) __atomic_store_n(&any_full, true, __ATOMIC_RELAXED);
    if (r != Status::ok) return r;
    begin[r0 + nrows + k] = s.used;
    slab[k].used = s.used;
    slab[k].next = t.next;
    if (k > 0 && second_of(k)) merge_border(k);
    if (k + 1 < slabs && second_of(k + 1)) merge_border(k + 1);
    return Status::ok;
  });
  full = __atomic_load_n(&any_full, __ATOMIC_RELAXED);
  if (st != Status::ok) return st;

  // Roots numbered in label order.  Few labels: slab by slab on this
  // thread (a parent is always a smaller label, so it is numbered before
  // its children).  Many (8 * min_voxels or more; measured on random
  // images: below that the two rounds of workers cost what they save): in
  // parallel, the numbers marked (kNumbered).
  std::uint64_t issued = 0;
  for (index_t k = 0; k < slabs; ++k) issued += slab[k].next - slab[k].first;
  const bool marked = issued >= 8 * static_cast<std::uint64_t>(run.min_voxels) &&
                      static_cast<std::uint64_t>(rows * max_runs) < kNumbered<Label>;
  Label components = 0;
  if (marked) {
    st = each_slab([&](index_t k, index_t, index_t, index_t) {
      point_at_roots(parent, slab[k]);
      return Status::ok;
    });
    if (st != Status::ok) return st;
    for (index_t k = 0; k < slabs; ++k) {
      const Label before = components;
      components = static_cast<Label>(components + slab[k].roots);
      slab[k].roots = before;  // now the roots before the slab's
    }
    st = each_slab([&](index_t k, index_t, index_t, index_t) {
      number_roots(parent, slab[k], slab[k].roots);
      return Status::ok;
    });
    if (st != Status::ok) return st;
  } else {
    for (index_t k = 0; k < slabs; ++k) number_range(parent, slab[k].first, slab[k].next, components);
  }
  const auto number = [parent, marked](Label l) {
    if (!marked) return parent[l];
    const Label v = parent[l];
    return static_cast<Label>((v & kNumbered<Label> ? v : parent[v]) & ~kNumbered<Label>);
  };

  if (static_cast<std::uint64_t>(components) > run.most) return Status::label_overflow;
  st = each_slab([&](index_t k, index_t u0, index_t u1, index_t w) {
    RunStream<Label> s(alloc);
    s.w = stream_of(k);
    s.used = slab[k].used;
    return translate_labels(s, nx, (u1 - u0) * unit_rows, number, components, out + nx * first_row(k),
                            row_copy.get() + w * K * max_runs, diff.get() + w * (nx + 1), Stop{run.cancel, w == 0},
                            run.isa);
  });
  if (st == Status::ok) count = static_cast<index_t>(components);
  return st;
}

}  // namespace vxmex::components::detail

#endif
