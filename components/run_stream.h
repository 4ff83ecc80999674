// The run stream: for each image row in storage order, its runs as records
// of three Labels (first x, last x, label), then one Label with their
// count.  Fields are read and written through memcpy, since the stream may
// share storage with the output (see label_image.h).
#ifndef VXMEX_COMPONENTS_RUN_STREAM_H
#define VXMEX_COMPONENTS_RUN_STREAM_H

#include <algorithm>
#include <cstring>

#include "../kernel/cancel.h"
#include "../kernel/scratch.h"
#include "../kernel/status.h"
#include "../kernel/types.h"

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

// Writes the record of run [x0, x1] with label l at field out, and moves
// out past it.
template <class Label>
inline void append_run(Label *fields, index_t &out, index_t x0, index_t x1, Label l) {
  put(fields + out, static_cast<Label>(x0));
  put(fields + out + 1, static_cast<Label>(x1));
  put(fields + out + 2, l);
  out += kRecordFields;
}

}  // namespace vxmex::components::detail

#endif
