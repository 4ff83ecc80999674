// The run stream: for each image row in storage order, its runs as records
// of three Labels (first x, last x, label), then one Label with their
// count.  Fields are read and written through memcpy, since the stream may
// share storage with the output (see label_image.h).
//
// And the walk, for a run, of the runs of an earlier row that touch it,
// from that row's records, which the scan (labelling.h, settle.h) and the
// threaded slabs' border merges (slabs.h) share; the runs of a row come
// from its bit mask through for_each_run (row_mask.h).
#ifndef VXMEX_COMPONENTS_RUN_STREAM_H
#define VXMEX_COMPONENTS_RUN_STREAM_H

#include <algorithm>
#include <cstring>

#include "../kernel/cancel.h"
#include "../kernel/scratch.h"
#include "../kernel/status.h"
#include "../kernel/types.h"

// The scan's helpers are inlined into each instruction-set variant of the
// scan (see scan in labelling.h), so that they compile with its
// instructions; so are the bodies given to the walks below.
#define VXMEX_COMPONENTS_INLINE inline __attribute__((always_inline))
#define VXMEX_COMPONENTS_INLINE_BODY __attribute__((always_inline))

namespace vxmex::components::detail {

constexpr index_t kRecordFields = 3;  // first x, last x, label

// Voxels between two looks at a cancel request: well under a millisecond
// of labelling.
constexpr index_t kPollVoxels = index_t{1} << 18;

template <class Label>
struct RunStream {
  explicit RunStream(Allocator &a) : block(a) {}
  Label *w = nullptr;   // the fields
  index_t capacity = 0;  // fields available
  index_t used = 0;      // fields written
  bool owned = false;    // w is block (else it lies in the output)
  // In the output, where a row's records may take more bytes than its
  // output (labels of 4 bytes, or labels of 8 bytes with 64-bit records):
  // the bytes of output per row.  The records must then end within the
  // output bytes of the rows scanned so far (so that writing the rows
  // backward reads every record first); a row that does not sets full.
  index_t row_bytes = 0;
  bool full = false;
  Scratch<Label> block;

  // Room for `more` fields past the used ones, the rows scanned so far
  // `rows` (counting the next); false when an owned stream cannot grow
  // (it then stays as it was) or a bounded one has no room (full is set).
  bool reserve(index_t more, index_t rows) {
    if (!owned) {
      if (!row_bytes || (used + more <= capacity &&
                         (used + more) * static_cast<index_t>(sizeof(Label)) <= rows * row_bytes))
        return true;
      full = true;
      return false;
    }
    if (used + more <= capacity) return true;
    const index_t grown = std::max(capacity * 2, used + more);
    if (!block.resize(static_cast<std::size_t>(grown))) return false;
    w = block.get();
    capacity = grown;
    return true;
  }
};

template <class Label>
inline Label get(const Label *p) {
  Label v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class Label>
inline void put(Label *p, Label v) {
  std::memcpy(p, &v, sizeof v);
}

// The records of an earlier row (field offsets [next, end) in a stream)
// that the runs of the current row may touch, how far a run's x range is
// widened for them, and the first record that may still meet the current
// or a later run.
struct Cursor {
  index_t next, end;  // record field offsets
  index_t widen;
};

// Calls f(label) for every record of n's row (fields at base) that touches
// the run [x0, x1] widened by n.widen, in x order.  Runs are given in x
// order, so the cursor moves past the records that end before the run.
template <class Label, class F>
VXMEX_COMPONENTS_INLINE void for_each_touching(const Label *base, Cursor &n, index_t x0, index_t x1, const F &f) {
  const index_t lo = x0 - n.widen, hi = x1 + n.widen;
  while (n.next < n.end && static_cast<index_t>(get(base + n.next + 1)) < lo) n.next += kRecordFields;
  for (index_t q = n.next; q < n.end && static_cast<index_t>(get(base + q)) <= hi; q += kRecordFields)
    f(get(base + q + 2));
}

}  // namespace vxmex::components::detail

#endif
