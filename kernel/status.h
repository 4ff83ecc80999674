// What every kernel entry returns, and its words.
//
// No kernel throws, prints or exits: a refusal is a Status, and
// status_text() gives one sentence for it.  The MEX gateways turn a status
// into the module's own message instead.
#ifndef VXMEX_KERNEL_STATUS_H
#define VXMEX_KERNEL_STATUS_H

namespace vxmex {

enum class Status {
  ok,
  no_memory,         // the allocator refused a block
  negative_x,        // polygamma: a point below zero
  nmax,              // polygamma: more unit steps than the shift store holds
  invalid_order,     // polygamma: a first order below 0 or a last beyond 2^31 - 1
  bad_argument,      // an argument outside what the entry documents
  null_pointer,      // a null array with a non-zero extent
  bad_extents,       // a negative extent, or extents whose product overflows
  overlap,           // input and output overlap where the entry forbids it
  bad_connectivity,  // not 4 or 8 (2-D), nor 6, 18 or 26
  bad_block,         // a block that does not lie inside the whole volume
  bad_join_table,    // a join table that does not match the blocks
  label_overflow,    // more components than the label type holds
  non_flat_kernel,   // a weight other than 0 or 1 for an image type that needs a flat kernel
  cancelled,         // the caller asked the call to stop
};

inline const char *status_text(Status s) {
  switch (s) {
    case Status::ok: return "The call succeeded.";
    case Status::no_memory: return "Out of memory: the allocator refused a block of scratch.";
    case Status::negative_x: return "A point is negative; polygamma takes points >= 0 (or NaN).";
    case Status::nmax: return "The run of orders needs more unit shifts at a point than the method allows.";
    case Status::invalid_order: return "An order is out of range: orders run from 0 to 2^31 - 1.";
    case Status::bad_argument: return "An argument lies outside what the entry takes.";
    case Status::null_pointer: return "An array pointer is null although its extents are not zero.";
    case Status::bad_extents: return "An extent is negative, or the element count overflows.";
    case Status::overlap: return "The output overlaps the input, which this entry does not allow.";
    case Status::bad_connectivity: return "The connectivity must be 4 or 8 in 2-D, or 6, 18 or 26 in 3-D.";
    case Status::bad_block: return "The block does not lie inside the whole volume.";
    case Status::bad_join_table: return "The join table does not match the blocks.";
    case Status::label_overflow: return "There are more components than the label type can number.";
    case Status::non_flat_kernel: return "This image type takes only a flat kernel (weights 0 and 1).";
    case Status::cancelled: return "The call was cancelled.";
  }
  return "Unknown status.";
}

}  // namespace vxmex

#endif
