// Settling a run against slice z-1 and row y-1 under 18- and
// 26-connectivity, with as few label reads as the rows' bit masks allow.
//
// The run [x0, x1] of row y in slice z touches the voxels of these earlier
// rows within its x range, widened by one where diagonal steps count:
//
//            conn 18                conn 26
//   slice z  A [x0-1,x1+1]          A [x0-1,x1+1]
//   z-1      C [x0-1,x1+1]          B, C, D [x0-1,x1+1]
//            B, D [x0,x1]
//
//   A = row y-1 of slice z; B, C, D = rows y-1, y, y+1 of slice z-1.
//
// Every earlier pair of voxels that touch is already in one set, so a
// label is read only for a stretch of those voxels (a piece) that touches
// none of the pieces settled before it.  The rows are settled in the order
// C, B, D, A: C's pieces touch B's and D's (a step in y), C's and B's touch
// A's (a step in z, and one in y: under 18 only straight across from C).
// Where C is foreground across the widened run, the run takes C's label
// and reads nothing else.
//
// A piece's label is that of the run it lies in, found without walking the
// row's runs: a row keeps, per mask word, the index of the run its first
// set bit belongs to, and a popcount of the run starts within the word
// gives the run's index among the row's records.
//
// The neighbourhood is taken in chunks of 62 voxels (all of a short run at
// once), held as 64-bit words with one bit of margin each side, so that a
// step of one in x is a shift.  A piece that a chunk boundary cuts is read
// in both chunks.
#ifndef VXMEX_COMPONENTS_SETTLE_H
#define VXMEX_COMPONENTS_SETTLE_H

#include <algorithm>
#include <cstdint>

#include "../kernel/types.h"
#include "row_mask.h"
#include "run_stream.h"
#include "tratab.h"

namespace vxmex::components::detail {

constexpr std::uint64_t kChunkOwned = ~0ull >> 1 & ~1ull;  // bits 1..62
constexpr index_t kChunkVoxels = 62;

// Bits a..e (clipped to 0..63) set.
VXMEX_COMPONENTS_INLINE std::uint64_t bit_range(index_t a, index_t e) {
  a = std::max<index_t>(a, 0);
  e = std::min<index_t>(e, 63);
  if (a > e) return 0;
  return (~0ull << a) & (~0ull >> (63 - e));
}

// The chunk of the neighbourhood at voxel b: bit i stands for voxel b + i.
// wide and side: the bits of the voxels that touch the run in a row whose
// x range is widened by wide or by side (see do_initial_labelling).
struct Chunk {
  index_t b, word, shift;
  std::uint64_t wide, side;

  VXMEX_COMPONENTS_INLINE Chunk(index_t at, index_t lo, index_t hi, index_t side_lo,
                                index_t side_hi)
      : b(at), word((at + 64) / 64 - 1), shift((at + 64) % 64),
        wide(bit_range(lo - at, hi - at)), side(bit_range(side_lo - at, side_hi - at)) {}

  // The chunk's bits of a row mask (b >= -64).
  VXMEX_COMPONENTS_INLINE std::uint64_t of(const std::uint64_t *m) const {
    return m[word] >> shift | (m[word + 1] << 1) << (63 - shift);
  }
};

VXMEX_COMPONENTS_INLINE std::uint64_t widened(std::uint64_t v) { return v | v << 1 | v >> 1; }

// An earlier row in the neighbourhood of the current one.
template <class Label>
struct Neighbour {
  const std::uint64_t *mask;
  const Label *first_run;
  const Label *records;  // the row's first record

  // The label of the run in which voxel x lies.
  VXMEX_COMPONENTS_INLINE Label label_at(index_t x) const {
    const std::uint64_t m = mask[x >> 6];
    const std::uint64_t starts = m & ~(m << 1) & (~0ull >> (63 - (x & 63)));
    const index_t run = static_cast<index_t>(first_run[x >> 6]) + __builtin_popcountll(starts) - 1;
    return get(records + kRecordFields * run + 2);
  }
};

// The top voxel of every piece of own that no bit of cover touches.  Adding
// a piece's lowest bit to own carries out of the piece into the bit above
// it; adding the piece's covered bits does so only for covered pieces.
VXMEX_COMPONENTS_INLINE std::uint64_t uncovered_tops(std::uint64_t own, std::uint64_t cover) {
  const std::uint64_t above_all = (own + (own & ~(own << 1))) & ~own;
  const std::uint64_t above_covered = (own + (own & cover)) & ~own;
  return (above_all & ~above_covered) >> 1;
}

// Merges r's set with the set of every piece of n's voxels in the chunk at
// b (the owned bits of own) that no bit of cover touches; returns the
// common root (0 while nothing was found).
template <class Label>
VXMEX_COMPONENTS_INLINE Label settle(const Neighbour<Label> &n, index_t b, std::uint64_t own,
                                     std::uint64_t cover, Label *parent, Label r) {
  for (std::uint64_t t = uncovered_tops(own, cover); t; t &= t - 1) {
    const Label l = n.label_at(b + __builtin_ctzll(t));
    // Runs store the root their set had when they were labelled, so
    // neighbours often hold r itself already.
    if (l != r) r = r ? fill_tratab(parent, r, l) : find_root(parent, l);
  }
  return r;
}

// The earlier rows of the current row's neighbourhood; C is always there.
template <class Label>
struct Neighbourhood {
  Neighbour<Label> a, b, c, d;
  bool has_a, has_b, has_d;
};

// Settles a chunk of a run against rows y-1, y, y+1 of slice z-1 (B, C,
// D); returns the common root and sets cover_a to the voxels that settle
// row y-1 of slice z (A).
template <class Label>
VXMEX_COMPONENTS_INLINE Label check_previous_slice(const Neighbourhood<Label> &n, int conn,
                                                   const Chunk &k, Label *parent, Label r,
                                                   std::uint64_t &cover_a) {
  const std::uint64_t c = k.of(n.c.mask) & k.wide;
  r = settle(n.c, k.b, c & kChunkOwned, 0, parent, r);
  if (c == k.wide) {  // C across the widened run: it touches every other voxel
    cover_a = ~0ull;
    return r;
  }
  const std::uint64_t cover = widened(c);
  cover_a = conn == 26 ? cover : c;
  if (n.has_b) {
    const std::uint64_t v = k.of(n.b.mask) & k.side;
    r = settle(n.b, k.b, v & kChunkOwned, cover, parent, r);
    cover_a |= widened(v);
  }
  if (n.has_d) r = settle(n.d, k.b, k.of(n.d.mask) & k.side & kChunkOwned, cover, parent, r);
  return r;
}

// Sets first_run[w] to the number of run starts in the mask words before
// word w, less one where a run goes on from the word before (its first bit
// is then counted again within the word).
template <class Label>
VXMEX_COMPONENTS_INLINE void count_runs(const std::uint64_t *m, index_t nw, Label *first_run) {
  Label before = 0;
  std::uint64_t carry = 0;
  for (index_t w = 0; w < nw; ++w) {
    first_run[w] = static_cast<Label>(before - (m[w] & carry & 1));
    before = static_cast<Label>(before + static_cast<Label>(__builtin_popcountll(m[w] & ~(m[w] << 1 | carry))));
    carry = m[w] >> 63;
  }
}

// Labels the runs of a row of slice z > 0 under 18 or 26 into the records
// from out on; false when the table cannot grow.
template <class Label>
VXMEX_COMPONENTS_INLINE bool settle_row(const std::uint64_t *mask, index_t nx, index_t nw, int conn,
                                        const Neighbourhood<Label> &n, Tratab<Label> &t,
                                        Label *base, index_t &out) {
  const index_t side = conn == 26 ? 1 : 0;  // widening for B and D
  Label *parent = t.table();          // moves when the table grows
  return for_each_run(mask, nw, base, out, [&](index_t x0, index_t x1) VXMEX_COMPONENTS_INLINE_BODY {
    const index_t lo = std::max<index_t>(x0 - 1, 0), hi = std::min(x1 + 1, nx - 1);
    const index_t side_lo = std::max<index_t>(x0 - side, 0);
    const index_t side_hi = std::min(x1 + side, nx - 1);
    Label r = 0;
    for (index_t b = x0 - 2; b < hi; b += kChunkVoxels) {
      const Chunk k(b, lo, hi, side_lo, side_hi);
      std::uint64_t cover_a;
      r = check_previous_slice(n, conn, k, parent, r, cover_a);
      if (n.has_a && cover_a != ~0ull)
        r = settle(n.a, b, k.of(n.a.mask) & k.wide & kChunkOwned, cover_a, parent, r);
    }
    if (!r) {
      r = issue_label(t);
      parent = t.table();
    }
    return r;
  });
}

}  // namespace vxmex::components::detail

#endif
