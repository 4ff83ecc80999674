// The scan: every row's runs get provisional labels and are merged with
// the runs of the earlier rows that touch them.
//
// A run [x0, x1] of row y in slice z touches the runs of row y-1 (A) whose
// x range meets [x0, x1] (conn 6) or [x0-1, x1+1] (18 and 26), and in
// slice z-1 those of row y under 6 and of rows y-1, y, y+1 under 18 and 26.
// A 2-D image has no slice z-1: conn 6 is 4-connectivity, 18 and 26 are
// both 8-connectivity.
//
// A row's runs are read from its mask a word at a time (for_each_run) before
// any is labelled.  Three ways to settle a run:
// - Under 6, straight across: row y-1 and row y of slice z-1 are two steps
//   apart, so neither settles the other, and every piece of their masks
//   within [x0, x1] is a run of its own, whose label is found from the
//   row's run index per mask word and a popcount (Neighbour, settle.h)
//   with no walk over the runs before it.  Measured on random masks:
//   fewer unpredictable branches per run than the walk below, where row
//   y-1 is dense (a run per 8 voxels or more); on sparser rows (blobs)
//   the walk below is faster.
// - Walking the neighbour runs (6 on sparse rows, 18 and 26 where the
//   masks do not serve):
//   every neighbour run that touches the run is read.  The runs of each
//   neighbour row are sorted, so one cursor per row walks them once per
//   row.  Where the neighbourhood is row y-1 alone this reads no more
//   labels than needed.  It also serves sparse rows.
// - By the bit masks, in slices z > 0 under 18 and 26 where row y of
//   slice z-1 is dense (a run per 8 voxels or more): the four rows settle
//   one another, so most runs take one label (settle.h).  The rows' run
//   indices per mask word are counted only for the rows this reads.
#ifndef VXMEX_COMPONENTS_LABELLING_H
#define VXMEX_COMPONENTS_LABELLING_H

#include <algorithm>
#include <cstdint>

#include "../kernel/allocator.h"
#include "../kernel/scratch.h"
#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "row_mask.h"
#include "run_stream.h"
#include "settle.h"
#include "tratab.h"

namespace vxmex::components::detail {

// A row whose neighbour row (row y in slice z-1 under 18 and 26, row y-1
// under 6) has a run per this many voxels or more settles its runs by the
// masks (measured: below that density walking the neighbour runs is as
// fast or faster, with their few records per row).
constexpr index_t kVoxelsPerRunForMasks = 8;

// In first_run[0] of a slot whose first_run has not been counted (it is 0
// once counted).
constexpr std::uint32_t kNotCounted = ~0u;

// What the scan keeps of the rows of the current and the previous slice
// (of the current and the previous row in a 2-D image), per row slot: its
// mask words, per word the index of the run its first set bit belongs to
// (the row's first run is 0; counted when the masks settle a run next to
// the row), and where the row's records begin and end in the stream.  The
// mask words of all slots follow each other, after one word of zeros and
// before another, so that a row's word -1 and word nw can be read (and
// are masked off).
template <class Label>
struct RowSlots {
  std::uint64_t *masks;  // 1 + slots * nw + 1 words
  Label *first_run;      // slots * nw
  index_t *begin, *end;  // slots each
  index_t nw;
  index_t *row_begin = nullptr;  // when set: where every row's records begin, row by row

  std::uint64_t *mask(index_t slot) const { return masks + 1 + slot * nw; }
};

// The row slots of `sets` scans side by side (one per slab), each of
// `slots` slots of nw mask words, in scratch of their own.
template <class Label>
class RowSlotScratch {
 public:
  explicit RowSlotScratch(Allocator &a) : masks_(a), first_run_(a), ends_(a) {}

  bool take(index_t sets, index_t slots, index_t nw) {
    slots_ = slots;
    nw_ = nw;
    return masks_.resize(static_cast<std::size_t>(sets * (slots * nw + 2))) &&
           first_run_.resize(static_cast<std::size_t>(sets * slots * nw)) &&
           ends_.resize(static_cast<std::size_t>(sets * 2 * slots));
  }

  // Scan k's slots, their zero words set; touches no allocator.
  RowSlots<Label> set(index_t k) const {
    std::uint64_t *m = masks_.get() + k * (slots_ * nw_ + 2);
    m[0] = m[slots_ * nw_ + 1] = 0;
    index_t *e = ends_.get() + k * 2 * slots_;  // begin, then end, per slot
    return RowSlots<Label>{m, first_run_.get() + k * slots_ * nw_, e, e + slots_, nw_};
  }

 private:
  Scratch<std::uint64_t> masks_;
  Scratch<Label> first_run_;
  Scratch<index_t> ends_;
  index_t slots_ = 0, nw_ = 0;
};

// The slot of row y of slice z.
inline index_t slot_of(index_t y, index_t z, index_t ny, index_t nz) {
  return nz > 1 ? (z & 1) * ny + y : (y & 1);
}

// Labels the runs of a row into the records from out on, reading every
// record of nb[0..count) that a run touches; false when the table cannot
// grow.
template <class Label>
VXMEX_COMPONENTS_INLINE bool walk_row(const std::uint64_t *mask, index_t nw, Cursor *nb,
                                      int count, Tratab<Label> &t, Label *base, index_t &out) {
  return for_each_run(mask, nw, base, out, [&](index_t x0, index_t x1) VXMEX_COMPONENTS_INLINE_BODY {
    Label r = 0;
    Label *const parent = t.table();  // fixed until issue_label below
    for (int i = 0; i < count; ++i)
      for_each_touching(base, nb[i], x0, x1, [&](Label l) VXMEX_COMPONENTS_INLINE_BODY {
        // Runs store the root their set had when they were labelled, so
        // neighbours often hold r itself already.
        if (l != r) r = r ? fill_tratab(parent, r, l) : find_root(parent, l);
      });
    return r ? r : issue_label(t);
  });
}

// b without its lowest piece (stretch of ones): adding the piece's lowest
// bit carries out of it.
inline std::uint64_t drop_first_piece(std::uint64_t b) { return b & (b + (b & (0 - b))); }

// Merges r's set with the set of the run of n that each piece of b (bits
// of n's mask word w) lies in; returns the common root (0 while none was
// found).
template <class Label>
VXMEX_COMPONENTS_INLINE Label merge_pieces(const Neighbour<Label> &n, index_t w, std::uint64_t b, Label *parent,
                                           Label r) {
  for (; b; b = drop_first_piece(b)) {
    const Label l = n.label_at(w * 64 + __builtin_ctzll(b));
    if (l != r) r = r ? fill_tratab(parent, r, l) : find_root(parent, l);
  }
  return r;
}

// Merges r's set with the sets of the runs of n that the run [x0, x1]
// touches straight across (conn 6); returns the common root (0 while none
// was found).  A piece that goes on into the next mask word is read again
// there, which merges nothing new.
template <class Label>
VXMEX_COMPONENTS_INLINE Label touch_across(const Neighbour<Label> &n, index_t x0, index_t x1, Label *parent, Label r) {
  index_t w = x0 >> 6;
  const index_t last = x1 >> 6;
  std::uint64_t b = n.mask[w] & (~0ull << (x0 & 63));
  for (;;) {
    if (w == last) b &= ~0ull >> (63 - (x1 & 63));
    r = merge_pieces(n, w, b, parent, r);
    if (w == last) return r;
    b = n.mask[++w];
  }
}

// Labels the runs of a row under 6 into the records from out on, against
// the earlier rows nb[0..count) (row y-1, row y of slice z-1); false when
// the table cannot grow.
template <class Label>
VXMEX_COMPONENTS_INLINE bool walk_across(const std::uint64_t *mask, index_t nw, const Neighbour<Label> *nb, int count,
                                         Tratab<Label> &t, Label *base, index_t &out) {
  return for_each_run(mask, nw, base, out, [&](index_t x0, index_t x1) VXMEX_COMPONENTS_INLINE_BODY {
    Label *const parent = t.table();
    const index_t w = x0 >> 6;
    if (w == x1 >> 6) {
      // A run within one mask word (nearly all on dense rows): the first
      // piece of each row is read without a branch on which rows have
      // one, a row without taking the other's, so that a run costs one
      // unpredictable branch (any piece at all?) where the walk below
      // takes one per row and per piece.
      const std::uint64_t span = (~0ull << (x0 & 63)) & (~0ull >> (63 - (x1 & 63)));
      const std::uint64_t b0 = nb[0].mask[w] & span, b1 = count > 1 ? nb[1].mask[w] & span : 0;
      if (!(b0 | b1)) return issue_label(t);
      // Chosen by index and mask, not by branch.
      const Neighbour<Label> &na = nb[b0 == 0], &nc = nb[b1 != 0];
      const std::uint64_t ba = b0 | (b1 & (0 - std::uint64_t{b0 == 0}));
      const std::uint64_t bc = b1 | (b0 & (0 - std::uint64_t{b1 == 0}));
      const Label la = na.label_at(w * 64 + __builtin_ctzll(ba));
      const Label lc = nc.label_at(w * 64 + __builtin_ctzll(bc));
      Label r = find_root(parent, la);
      if ((lc != r) & (lc != la)) r = fill_tratab(parent, r, lc);
      const std::uint64_t rest0 = drop_first_piece(b0), rest1 = drop_first_piece(b1);
      if (rest0 | rest1) {  // more pieces: runs of three voxels or more
        r = merge_pieces(nb[0], w, rest0, parent, r);
        r = merge_pieces(nb[1], w, rest1, parent, r);
      }
      return r;
    }
    Label r = 0;
    for (int k = 0; k < count; ++k) r = touch_across(nb[k], x0, x1, parent, r);
    return r ? r : issue_label(t);
  });
}

// Appends every row's runs to the stream with their provisional labels,
// merging each run with the runs it touches in earlier rows.  rows has
// 2*ny slots (2 for a 2-D image).  no_memory when the stream or the table
// cannot grow.
//
// Stops with cancelled once stop() answers yes (asked every kPollVoxels
// voxels or so).  I: the instruction set of the row masks.
template <Isa I, class Mask, class Label>
VXMEX_COMPONENTS_INLINE Status do_initial_labelling(const Mask *bw, Triple d, int conn,
                                                    RunStream<Label> &s, const RowSlots<Label> &rows,
                                                    Tratab<Label> &t, const Stop &stop) {
  const index_t nx = d.nx, ny = d.ny, nz = d.nz;
  const index_t nw = rows.nw;
  const index_t row_fields = kRecordFields * ((nx + 1) / 2) + 1;  // at most
  // Rows keep their masks where later rows read them (conn 6 always,
  // 18 and 26 to settle by the masks, in 3-D).
  const bool keep_masks = nz > 1 || conn == 6;
  const index_t side = conn == 26 ? 1 : 0;  // widening of rows y+-1 of slice z-1 (rows y-1 and y: 1)
  index_t unpolled = 0;  // voxels since the last look at stop
  for (index_t z = 0; z < nz; ++z) {
    for (index_t y = 0; y < ny; ++y) {
      if ((unpolled += nx) >= kPollVoxels) {
        unpolled = 0;
        if (stop()) return Status::cancelled;
      }
      const index_t slot = slot_of(y, z, ny, nz);
      std::uint64_t *mask = rows.mask(keep_masks ? slot : 0);
      build_mask<I>(bw + nx * (y + ny * z), nx, mask);
      // A bounded stream takes what the row needs, others the most it can.
      if (!s.reserve(s.row_bytes ? kRecordFields * count_starts(mask, nw) + 1 : row_fields, y + ny * z + 1))
        return Status::no_memory;
      if (keep_masks) rows.first_run[slot * nw] = kNotCounted;
      Label *const base = s.w;
      index_t out = s.used;
      rows.begin[slot] = out;
      if (rows.row_begin) rows.row_begin[y + ny * z] = out;
      // Whether an earlier row is dense: a run per kVoxelsPerRunForMasks
      // voxels or more.
      const auto dense = [&](index_t yy, index_t zz) {
        const index_t q = slot_of(yy, zz, ny, nz);
        return (rows.end[q] - rows.begin[q]) / kRecordFields * kVoxelsPerRunForMasks >= nx;
      };
      // An earlier row, its run indices per mask word counted.
      const auto row = [&](index_t yy, index_t zz) {
        const index_t q = slot_of(yy, zz, ny, nz);
        Label *first_run = rows.first_run + q * nw;
        if (first_run[0] == kNotCounted) count_runs(rows.mask(q), nw, first_run);
        return Neighbour<Label>{rows.mask(q), first_run, base + rows.begin[q]};
      };
      bool labelled;
      if (conn == 6 && y > 0 && dense(y - 1, z)) {
        Neighbour<Label> nb[2];
        nb[0] = row(y - 1, z);  // y > 0 here
        int count = 1;
        if (z > 0) nb[count++] = row(y, z - 1);
        labelled = walk_across(mask, nw, nb, count, t, base, out);
      } else if (conn != 6 && nz > 1 && z > 0 && dense(y, z - 1)) {
        Neighbourhood<Label> n{};
        n.has_a = n.has_b = y > 0;
        n.has_d = y + 1 < ny;
        if (n.has_a) n.a = row(y - 1, z);
        if (n.has_b) n.b = row(y - 1, z - 1);
        n.c = row(y, z - 1);
        if (n.has_d) n.d = row(y + 1, z - 1);
        labelled = settle_row(mask, nx, nw, conn, n, t, base, out);
      } else {
        Cursor nb[4];
        int count = 0;
        const auto add = [&](index_t yy, index_t zz, index_t widen) {
          const index_t q = slot_of(yy, zz, ny, nz);
          nb[count++] = {rows.begin[q], rows.end[q], widen};
        };
        const index_t wide = conn == 6 ? 0 : 1;
        if (y > 0) add(y - 1, z, wide);
        if (z > 0) {
          add(y, z - 1, wide);
          if (conn != 6 && y > 0) add(y - 1, z - 1, side);
          if (conn != 6 && y + 1 < ny) add(y + 1, z - 1, side);
        }
        labelled = walk_row(mask, nw, nb, count, t, base, out);
      }
      if (!labelled) return Status::no_memory;
      rows.end[slot] = out;
      put(base + out, static_cast<Label>((out - rows.begin[slot]) / kRecordFields));
      s.used = out + 1;
    }
  }
  return Status::ok;
}

// The scan for each instruction set: scalar (the portable code, also where
// the build or VXMEX_SIMD asks for it), SSE2 row masks, and SSE2 with the
// popcount instruction where the processor has it (x86 processors before
// about 2008 do not).  AVX adds nothing here and takes the SSE2 scan.
template <class Mask, class Label>
Status scan_scalar(const Mask *bw, Triple d, int conn, RunStream<Label> &s, const RowSlots<Label> &rows,
                   Tratab<Label> &t, const Stop &stop) {
  return do_initial_labelling<Isa::scalar>(bw, d, conn, s, rows, t, stop);
}

template <class Mask, class Label>
Status scan_sse2(const Mask *bw, Triple d, int conn, RunStream<Label> &s, const RowSlots<Label> &rows,
                 Tratab<Label> &t, const Stop &stop) {
  return do_initial_labelling<Isa::sse2>(bw, d, conn, s, rows, t, stop);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
template <class Mask, class Label>
__attribute__((target("popcnt"))) Status scan_popcnt(const Mask *bw, Triple d, int conn, RunStream<Label> &s,
                                                     const RowSlots<Label> &rows, Tratab<Label> &t,
                                                     const Stop &stop) {
  return do_initial_labelling<Isa::sse2>(bw, d, conn, s, rows, t, stop);
}
#endif

template <class Mask, class Label>
using ScanFunction = Status (*)(const Mask *, Triple, int, RunStream<Label> &, const RowSlots<Label> &,
                                Tratab<Label> &, const Stop &);

// The scan for the call's instruction set isa (chosen_isa() on the calling
// thread, so that workers do not probe the processor).
template <class Mask, class Label>
ScanFunction<Mask, Label> choose_scan(Isa isa) {
  if (isa == Isa::scalar) return scan_scalar<Mask, Label>;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  if (has_popcnt()) return scan_popcnt<Mask, Label>;
#endif
  return scan_sse2<Mask, Label>;
}

}  // namespace vxmex::components::detail

#endif
