// The scan: every row's runs get provisional labels and are merged with
// the runs of the earlier rows that touch them.
//
// A run [x0, x1] of row y in slice z touches the runs of these earlier
// rows whose x range meets the run's, widened by one where diagonal steps
// count:
//
//            conn 6           conn 18                conn 26
//   slice z  row y-1 [x0,x1]  row y-1 [x0-1,x1+1]    row y-1 [x0-1,x1+1]
//   z-1      row y   [x0,x1]  row y   [x0-1,x1+1]    rows y-1..y+1 [x0-1,x1+1]
//                             rows y+-1 [x0,x1]
//
// The runs of each neighbour row are sorted, so one cursor per row walks
// them once per row.  A 2-D image has no slice z-1: conn 6 is
// 4-connectivity, 18 and 26 are both 8-connectivity.
#ifndef VXMEX_COMPONENTS_LABELLING_H
#define VXMEX_COMPONENTS_LABELLING_H

#include <algorithm>
#include <cstdint>

#include "../kernel/allocator.h"
#include "../kernel/types.h"
#include "row_mask.h"
#include "run_stream.h"
#include "tratab.h"

namespace vxmex::components::detail {

// The runs of one earlier row that the current row's runs may touch, how far
// a run's x range is widened for it (1 where diagonal steps count), and the
// first record that may still meet the current or a later run.
struct NeighbourRow {
  index_t next, end;  // record field offsets
  index_t widen;
};

// Per image row: where its records begin and end in the stream.
struct RowSpan {
  index_t begin, end;
};

// Appends every row's runs to the stream with their provisional labels,
// merging each run with the runs it touches in earlier rows.  mask holds
// one row's mask words; spans holds 2*ny entries (two slices; 2 rows for a
// 2-D image).  no_memory when the stream or the table cannot grow.
template <class Label>
Status do_initial_labelling(const double *bw, Triple d, int conn, RunStream<Label> &s,
                            std::uint64_t *mask, RowSpan *spans, Tratab<Label> &t) {
  const index_t nx = d.nx, ny = d.ny, nz = d.nz;
  const index_t K = kRecordFields;
  const index_t nw = mask_words(nx);
  const index_t row_fields = K * ((nx + 1) / 2) + 1;  // at most
  const index_t wide = conn == 6 ? 0 : 1;             // widening in the current slice
  for (index_t z = 0; z < nz; ++z) {
    RowSpan *cur = spans + (z & 1) * ny;
    const RowSpan *prev = spans + ((z + 1) & 1) * ny;
    for (index_t y = 0; y < ny; ++y) {
      if (!s.reserve(row_fields)) return Status::no_memory;
      build_mask(bw + nx * (y + ny * z), nx, mask);

      // A 2-D image keeps its rows' spans in two alternating entries.
      const index_t yc = nz > 1 ? y : (y & 1), yp = nz > 1 ? y - 1 : ((y + 1) & 1);
      NeighbourRow nb[4];
      int count = 0;
      if (y > 0) nb[count++] = {cur[yp].begin, cur[yp].end, wide};
      if (z > 0) {
        if (conn == 6) {
          nb[count++] = {prev[y].begin, prev[y].end, 0};
        } else {
          const index_t side = conn == 26 ? 1 : 0;
          nb[count++] = {prev[y].begin, prev[y].end, 1};
          if (y > 0) nb[count++] = {prev[y - 1].begin, prev[y - 1].end, side};
          if (y + 1 < ny) nb[count++] = {prev[y + 1].begin, prev[y + 1].end, side};
        }
      }

      Label *const base = s.w;
      index_t out = s.used;
      cur[yc].begin = out;
      index_t x = 0;
      for (;;) {
        const index_t x0 = next_set(mask, nw, x);
        if (x0 >= nx) break;
        const index_t x1 = std::min(next_clear(mask, nw, x0), nx) - 1;
        Label r = 0;
        for (int i = 0; i < count; ++i) {
          NeighbourRow &n = nb[i];
          const index_t lo = x0 - n.widen, hi = x1 + n.widen;
          while (n.next < n.end && static_cast<index_t>(get(base + n.next + 1)) < lo) n.next += K;
          for (index_t q = n.next; q < n.end && static_cast<index_t>(get(base + q)) <= hi; q += K) {
            const Label l = get(base + q + 2);
            // Runs store the root their set had when they were labelled, so
            // neighbours often hold r itself already.
            if (l != r) r = r ? fill_tratab(t.parent.get(), r, l) : find_root(t.parent.get(), l);
          }
        }
        if (!r) r = issue_label(t);
        if (!r) return Status::no_memory;
        put(base + out, static_cast<Label>(x0));
        put(base + out + 1, static_cast<Label>(x1));
        put(base + out + 2, r);
        out += K;
        x = x1 + 2;
      }
      cur[yc].end = out;
      put(base + out, static_cast<Label>((out - cur[yc].begin) / K));
      s.used = out + 1;
    }
  }
  return Status::ok;
}

}  // namespace vxmex::components::detail

#endif
