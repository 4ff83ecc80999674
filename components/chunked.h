// Labelling a volume block by block: on one machine a volume that does not
// fit in memory, or blocks on several machines, with the numbering of one
// call on the whole volume.
//
//   1. label_block: each block alone, given its place in the whole volume.
//      Its labels are 1 + the whole-volume linear index of the first voxel
//      (in storage order) of each of its components, so they are unique
//      across blocks without any coordination, and a component's smallest
//      label is that of its first voxel in the whole volume.  It also
//      lists the block's labels, in increasing order.
//   2. block_pairs: for two blocks that touch (across a face, an edge or a
//      corner, as the connectivity allows), the pairs of labels that touch.
//   3. join_table: from all blocks' labels and all pairs, the table that
//      maps every label to its final number (components numbered 1, 2, ...
//      by their first voxel in storage order).  A distributed caller may
//      instead merge the pairs in a tree (union-find keeping the smaller
//      label as root), take as roots the labels that no pair puts under a
//      smaller one, and number the roots by their rank among all roots; a
//      block then needs only the entries of its own labels.
//   4. relabel_block: each block's labels to their final numbers from the
//      table (entries sorted by label).
//
// Blocks are contiguous arrays of their own voxels in the storage order of
// the whole volume (x fastest, or z fastest: see Order in components.h);
// origin and extents are given along x, y, z in both orders.  Labels of
// blocks need a type that holds whole.count() (64-bit integers or double
// for volumes of 2^32 voxels or more).
#ifndef VXMEX_COMPONENTS_CHUNKED_H
#define VXMEX_COMPONENTS_CHUNKED_H

#include <algorithm>
#include <cstdint>

#include "../kernel/options.h"
#include "../kernel/scratch.h"
#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "components.h"
#include "tratab.h"

namespace vxmex::components {

// A block of a whole volume: its first voxel and its extents, along x, y, z.
struct Block {
  Triple origin, extents;
};

// An entry of a join table: a block label and its final number.
template <class Label>
struct JoinEntry {
  Label label, number;
};

namespace detail {

// Extents (third 1) or an origin (third 0) in x-fastest axes: the order's
// axes reversed for z fastest (a plane stays a plane).
inline Triple in_x_fastest(Triple t, Order order, bool plane, index_t third = 1) {
  if (order == Order::x_fastest) return t;
  return plane ? Triple{t.ny, t.nx, third} : Triple{t.nz, t.ny, t.nx};
}

// bad_extents for extents that are negative or overflow; bad_block for a
// block that does not lie inside the whole volume.
inline Status check_block(Triple whole, const Block &b) {
  index_t n;
  if (!extents_ok(whole, n) || !extents_ok(b.extents, n)) return Status::bad_extents;
  const index_t o[3] = {b.origin.nx, b.origin.ny, b.origin.nz}, e[3] = {b.extents.nx, b.extents.ny, b.extents.nz},
                w[3] = {whole.nx, whole.ny, whole.nz};
  for (int i = 0; i < 3; ++i)
    if (o[i] < 0 || o[i] > w[i] || e[i] > w[i] - o[i]) return Status::bad_block;
  return Status::ok;
}

// The first entry of table[0..size) whose label is l, or null.
template <class Label>
const JoinEntry<Label> *find_entry(const JoinEntry<Label> *table, index_t size, Label l) {
  const JoinEntry<Label> *e =
      std::lower_bound(table, table + size, l, [](const JoinEntry<Label> &a, Label v) { return a.label < v; });
  return e != table + size && e->label == l ? e : nullptr;
}

}  // namespace detail

// Labels one block (mask and labels: b.extents.count() elements each, not
// overlapping) of a volume of extents `whole`, as label() does, and gives
// its components the labels 1 + (whole-volume linear index of their first
// voxel).  count: the block's number of components.  list: null, or room
// for (b.extents.count() + 1) / 2 labels (no block has more components);
// its first count entries receive the block's labels in increasing order.
//
// Statuses as label()'s, and bad_block for a block outside the whole
// volume; label_overflow when Label cannot hold whole.count() (nothing
// written then).
template <class Mask, class Label>
Status label_block(const Mask *mask, Triple whole, const Block &b, Order order, int conn, Label *labels,
                   index_t &count, Label *list = nullptr, const Options &opt = Options()) {
  Status s = detail::check_block(whole, b);
  if (s != Status::ok) return s;
  const bool plane = whole.nz == 1;
  if ((conn == 4 || conn == 8) && !plane) return Status::bad_connectivity;
  if (static_cast<std::uint64_t>(whole.count()) > detail::most_labels<Label>()) return Status::label_overflow;
  if (conn == 4 || conn == 8) conn = conn == 4 ? 6 : 26;
  const Triple w = detail::in_x_fastest(whole, order, plane), e = detail::in_x_fastest(b.extents, order, plane),
               o = detail::in_x_fastest(b.origin, order, plane, 0);
  detail::Run place;
  place.block = &e;
  place.origin = &o;
  place.whole = &w;
  place.list = list;
  return detail::label_with(mask, e, conn, labels, count, opt, detail::kMinVoxelsPerThread,
                            detail::most_labels<Label>(), place);
}

// The most pairs block_pairs can give for blocks a and b.
inline index_t max_pairs(const Block &a, const Block &b) {
  // Every voxel of b next to a (in a's extents grown by one) touches at
  // most 9 voxels of a.
  const index_t ao[3] = {a.origin.nx, a.origin.ny, a.origin.nz}, ae[3] = {a.extents.nx, a.extents.ny, a.extents.nz},
                bo[3] = {b.origin.nx, b.origin.ny, b.origin.nz}, be[3] = {b.extents.nx, b.extents.ny, b.extents.nz};
  index_t n = 9;
  for (int i = 0; i < 3; ++i) {
    const index_t lo = std::max(ao[i] - 1, bo[i]), hi = std::min(ao[i] + ae[i] + 1, bo[i] + be[i]);
    n *= std::max<index_t>(0, hi - lo);
  }
  return n;
}

// The distinct pairs (label of a, label of b) of voxels of blocks a and b
// that touch under conn, into pairs (2 labels each, room for capacity
// pairs: max_pairs(a, b) is always enough), sorted; count: how many.
// la and lb: the blocks' labels from label_block.  Blocks that do not
// touch give none.
//
// bad_block: a block outside the whole volume, or blocks that overlap;
// bad_argument: capacity too small (nothing written); bad_connectivity,
// null_pointer as label()'s.
template <class Label>
Status block_pairs(const Label *la, const Block &a, const Label *lb, const Block &b, Triple whole, Order order,
                   int conn, Label *pairs, index_t capacity, index_t &count) {
  for (const Block *k : {&a, &b}) {
    const Status s = detail::check_block(whole, *k);
    if (s != Status::ok) return s;
  }
  const bool plane = whole.nz == 1;
  if ((conn == 4 || conn == 8) && plane) conn = conn == 4 ? 6 : 26;
  if (conn != 6 && conn != 18 && conn != 26) return Status::bad_connectivity;
  const Triple tao = detail::in_x_fastest(a.origin, order, plane, 0), tae = detail::in_x_fastest(a.extents, order, plane),
               tbo = detail::in_x_fastest(b.origin, order, plane, 0), tbe = detail::in_x_fastest(b.extents, order, plane);
  const index_t ao[3] = {tao.nx, tao.ny, tao.nz}, ae[3] = {tae.nx, tae.ny, tae.nz}, bo[3] = {tbo.nx, tbo.ny, tbo.nz},
                be[3] = {tbe.nx, tbe.ny, tbe.nz};
  // Per axis: the range of b's voxels next to a, and the steps from b to a
  // (toward a where the blocks only meet along the axis).
  index_t lo[3], hi[3], step_lo[3], step_hi[3];
  int apart = 0;
  bool empty = false;
  for (int i = 0; i < 3; ++i) {
    lo[i] = std::max(ao[i] - 1, bo[i]);
    hi[i] = std::min(ao[i] + ae[i] + 1, bo[i] + be[i]);
    if (lo[i] >= hi[i] || ae[i] == 0 || be[i] == 0) empty = true;
    const bool meet = std::max(ao[i], bo[i]) < std::min(ao[i] + ae[i], bo[i] + be[i]);
    step_lo[i] = meet ? -1 : bo[i] >= ao[i] + ae[i] ? -1 : 1;
    step_hi[i] = meet ? 1 : step_lo[i];
    apart += !meet;
  }
  if (!empty && apart == 0) return Status::bad_block;  // they overlap
  if (empty || apart > (conn == 6 ? 1 : conn == 18 ? 2 : 3)) {
    count = 0;
    return Status::ok;
  }
  if (!la || !lb || (!pairs && capacity > 0)) return Status::null_pointer;
  if (capacity < max_pairs(Block{tao, tae}, Block{tbo, tbe})) return Status::bad_argument;
  // The steps that conn allows.
  int steps[26][3], nsteps = 0;
  for (index_t dz = step_lo[2]; dz <= step_hi[2]; ++dz)
    for (index_t dy = step_lo[1]; dy <= step_hi[1]; ++dy)
      for (index_t dx = step_lo[0]; dx <= step_hi[0]; ++dx) {
        const index_t len = (dx != 0) + (dy != 0) + (dz != 0);
        if (len == 0 || (conn == 6 && len > 1) || (conn == 18 && len > 2)) continue;
        steps[nsteps][0] = static_cast<int>(dx);
        steps[nsteps][1] = static_cast<int>(dy);
        steps[nsteps][2] = static_cast<int>(dz);
        ++nsteps;
      }
  index_t n = 0;
  const auto emit = [&](Label va, Label vb, Label &last_a, Label &last_b) {
    if (va == Label(0) || (va == last_a && vb == last_b)) return;
    last_a = va;
    last_b = vb;
    pairs[2 * n] = va;
    pairs[2 * n + 1] = vb;
    ++n;
  };
  if (apart == 1) {
    // Across a face: b's layer next to a, each voxel with the voxel
    // straight across; the other steps only where that one is background
    // (they reach its neighbours within a's layer, which touch it, so
    // they are of its component there).
    int axis = 0;
    while (step_lo[axis] == -1 && step_hi[axis] == 1) ++axis;
    const index_t straight[3] = {axis == 0 ? step_lo[0] : 0, axis == 1 ? step_lo[1] : 0, axis == 2 ? step_lo[2] : 0};
    const index_t stride_a[3] = {1, ae[0], ae[0] * ae[1]};
    index_t fl[3], fh[3];
    for (int i = 0; i < 3; ++i) {
      fl[i] = i == axis ? lo[i] : std::max(lo[i], ao[i]);
      fh[i] = i == axis ? hi[i] : std::min(hi[i], ao[i] + ae[i]);
    }
    Label last_a = 0, last_b = 0;
    for (index_t z = fl[2]; z < fh[2]; ++z)
      for (index_t y = fl[1]; y < fh[1]; ++y) {
        const index_t ib = be[0] * ((y - bo[1]) + be[1] * (z - bo[2])) - bo[0],
                      ia = ae[0] * ((y + straight[1] - ao[1]) + ae[1] * (z + straight[2] - ao[2])) + straight[0] - ao[0];
        for (index_t x = fl[0]; x < fh[0]; ++x) {
          const Label vb = lb[ib + x];
          if (vb == Label(0)) continue;
          const Label v0 = la[ia + x];
          if (v0 != Label(0)) {
            emit(v0, vb, last_a, last_b);
            continue;
          }
          const index_t q[3] = {x, y, z};
          for (int k = 0; k < nsteps; ++k) {
            const int *st = steps[k];
            index_t off = 0;
            bool inside = true;
            for (int i = 0; i < 3; ++i) {
              const index_t p = q[i] + st[i];
              inside &= p >= ao[i] && p < ao[i] + ae[i];
              off += (p - ao[i]) * stride_a[i];
            }
            if (inside) emit(la[off], vb, last_a, last_b);
          }
        }
      }
  } else {
    // Along an edge or at a corner: per step, the few voxels of b whose
    // neighbour lies in a.
    for (int k = 0; k < nsteps; ++k) {
      const int *st = steps[k];
      index_t l[3], h[3];
      for (int i = 0; i < 3; ++i) {
        l[i] = std::max(lo[i], ao[i] - st[i]);
        h[i] = std::min(hi[i], ao[i] + ae[i] - st[i]);
      }
      Label last_a = 0, last_b = 0;
      for (index_t z = l[2]; z < h[2]; ++z)
        for (index_t y = l[1]; y < h[1]; ++y)
          for (index_t x = l[0]; x < h[0]; ++x) {
            const Label vb = lb[(x - bo[0]) + be[0] * ((y - bo[1]) + be[1] * (z - bo[2]))];
            if (vb != Label(0))
              emit(la[(x + st[0] - ao[0]) + ae[0] * ((y + st[1] - ao[1]) + ae[1] * (z + st[2] - ao[2]))], vb,
                   last_a, last_b);
          }
    }
  }
  // Sorted and distinct, in place.
  struct Pair {
    Label a, b;
  };
  static_assert(sizeof(Pair) == 2 * sizeof(Label), "pairs are packed");
  Pair *q = reinterpret_cast<Pair *>(pairs);
  std::sort(q, q + n, [](const Pair &u, const Pair &v) { return u.a < v.a || (u.a == v.a && u.b < v.b); });
  count = std::unique(q, q + n, [](const Pair &u, const Pair &v) { return u.a == v.a && u.b == v.b; }) - q;
  return Status::ok;
}

// The join table of n labels (all blocks' labels, each once, in any order)
// and npairs pairs (2 labels each, from block_pairs): table (room for n
// entries) receives every label with its final number, sorted by label;
// components: the number of components of the whole volume.
//
// bad_join_table: a label given twice, or a pair naming a label not
// given (nothing written to components).
template <class Label>
Status join_table(const Label *labels, index_t n, const Label *pairs, index_t npairs, JoinEntry<Label> *table,
                  index_t &components, const Options &opt = Options()) {
  if (n < 0 || npairs < 0) return Status::bad_extents;
  if ((n > 0 && (!labels || !table)) || (npairs > 0 && !pairs)) return Status::null_pointer;
  for (index_t i = 0; i < n; ++i) table[i] = {labels[i], Label(0)};
  std::sort(table, table + n, [](const JoinEntry<Label> &u, const JoinEntry<Label> &v) { return u.label < v.label; });
  for (index_t i = 1; i < n; ++i)
    if (!(table[i - 1].label < table[i].label)) return Status::bad_join_table;
  // Union-find over the entries' indices (tratab.h), the smaller index the
  // root.
  Scratch<index_t> parent_block(allocator_of(opt));
  if (n > 0 && !parent_block.resize(static_cast<std::size_t>(n))) return Status::no_memory;
  index_t *parent = parent_block.get();
  for (index_t i = 0; i < n; ++i) parent[i] = i;
  for (index_t k = 0; k < npairs; ++k) {
    const JoinEntry<Label> *ea = detail::find_entry(table, n, pairs[2 * k]),
                           *eb = detail::find_entry(table, n, pairs[2 * k + 1]);
    if (!ea || !eb) return Status::bad_join_table;
    detail::unite(parent, detail::find_root(parent, ea - table), eb - table);
  }
  index_t number = 0;
  for (index_t i = 0; i < n; ++i) {  // a root comes before its set's other labels
    const index_t r = detail::find_root(parent, i);
    table[i].number = r == i ? static_cast<Label>(++number) : table[r].number;
  }
  components = number;
  return Status::ok;
}

// Gives every label of a block (labels: b.extents.count() labels from
// label_block) its number from table[0..size), sorted by label (as
// join_table writes it, or the entries of the block's labels alone).
//
// list: null, or the block's labels as label_block listed them (listed of
// them, in increasing order).  Without it the labels are read twice: all
// are looked up before any is written.  With it only the listed labels
// are looked up first, and the block is read and written in one pass
// (measured on 64^3 blocks of 512^3 blobs: relabelling in two thirds of
// the time).
//
// bad_join_table, with nothing written: a label of the block (with a list:
// a listed label) that the table lacks.  bad_argument, with nothing
// written: a list not in increasing order.  With a list that lacks a
// label of the block, that label is looked up in the table; where the
// table lacks it too: bad_join_table, the labels then partly numbered.
template <class Label>
Status relabel_block(Label *labels, const Block &b, const JoinEntry<Label> *table, index_t size,
                     const Options &opt = Options(), const Label *list = nullptr, index_t listed = 0) {
  index_t n;
  if (!detail::extents_ok(b.extents, n) || size < 0 || listed < 0) return Status::bad_extents;
  if (n == 0) return Status::ok;
  if (!labels || (size > 0 && !table) || (listed > 0 && !list)) return Status::null_pointer;
  const Isa isa = chosen_isa();
  // A run of one label takes one look-up; a label met before is found in
  // a small cache, or with a list among the block's own entries.
  constexpr index_t kCache = 1024;
  JoinEntry<Label> cache[kCache];
  for (JoinEntry<Label> &c : cache) c = {Label(0), Label(0)};
  Scratch<JoinEntry<Label>> own_block(allocator_of(opt));
  const JoinEntry<Label> *own = nullptr;
  if (list) {
    for (index_t i = 1; i < listed; ++i)
      if (!(list[i - 1] < list[i])) return Status::bad_argument;
    if (listed > 0 && !own_block.resize(static_cast<std::size_t>(listed))) return Status::no_memory;
    JoinEntry<Label> *o = own_block.get();
    for (index_t i = 0; i < listed; ++i) {
      const JoinEntry<Label> *e = detail::find_entry(table, size, list[i]);
      if (!e) return Status::bad_join_table;
      o[i] = *e;
    }
    own = o;
  }
  const auto number_of = [&](Label l) -> const JoinEntry<Label> * {
    JoinEntry<Label> &c = cache[static_cast<std::uint64_t>(l) % kCache];
    if (c.label == l) return &c;
    const JoinEntry<Label> *e = own ? detail::find_entry(own, listed, l) : nullptr;
    if (!e) e = detail::find_entry(table, size, l);
    if (e) c = *e;
    return e;
  };
  if (!list) {
    // Runs of equal labels (the background's included), found 64 at a
    // time without a branch per voxel.
    bool bad = false;
    detail::for_runs(isa, labels, n, [&](index_t, index_t, Label l) { bad |= l != Label(0) && !number_of(l); });
    if (bad) return Status::bad_join_table;
  }
  if (stop_on_caller(opt.cancel)) return Status::cancelled;
  const bool whole = detail::number_runs(isa, labels, n, [&](Label l, Label &v) {
    if (l == Label(0)) {
      v = Label(0);
      return true;
    }
    const JoinEntry<Label> *e = number_of(l);
    if (e) v = e->number;
    return e != nullptr;
  });
  return whole ? Status::ok : Status::bad_join_table;
}

}  // namespace vxmex::components

#endif
