// What the stand-in host records during one module call.  Shared by
// libmx (which owns it), libmex and the loader; not part of the MEX
// interface.
#ifndef VXHOST_CONTEXT_H
#define VXHOST_CONTEXT_H

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mex.h"

struct mxArray_tag {
  mxClassID cls;
  bool sparse;
  std::vector<mwSize> dims;  // at least two
  std::size_t elsize;
  void *real;  // malloc'd to the exact size; null when there is nothing
  void *imag;  // non-null for complex arrays
  std::size_t mapped;  // bytes of real's own mapping, 0 when it is malloc'd
};

namespace vxhost {

// Thrown by mexErrMsgTxt; caught by the loader only.
struct Abort {};

struct CallContext {
  std::unordered_map<void *, std::size_t> blocks;  // mxMalloc'd, not yet freed
  std::unordered_set<mxArray *> arrays;            // created during the call
  std::string printed;
  std::string error;
  std::string fault;  // misuse of the host seen during the call
  std::size_t allocations = 0;  // mxMalloc/mxCalloc/mxRealloc/mxCreate* calls
  bool failure_injected = false;  // the allocation chosen to fail came
  std::size_t polls = 0;          // utIsInterruptPending calls
  bool interrupted = false;       // one of them answered true
  std::chrono::steady_clock::time_point last_poll = std::chrono::steady_clock::now();  // or the start
  double longest_poll_gap = 0;    // seconds, between the start, the polls and the end
};

}  // namespace vxhost

extern "C" {
// Exported by libmx under node VXHOST for libmex and the loader.
vxhost::CallContext *vxhost_context(void);            // null outside a call
void vxhost_set_context(vxhost::CallContext *ctx);
mxArray *vxhost_new_array(mxClassID cls, std::size_t ndims, const std::size_t *dims,
                          bool complex, bool sparse);  // untrimmed, zero-filled
void vxhost_destroy(mxArray *a);
// Which allocation of each call fails (counted from 1; 0: none) and
// whether a failing mxRealloc returns NULL (else it raises, as the others).
void vxhost_set_allocation_failure(std::size_t nth, bool realloc_returns_null);
// From which utIsInterruptPending call of each call on (counted from 1; 0:
// none) the host has an interrupt pending.
void vxhost_set_interrupt(std::size_t nth);
// Seconds since the last poll (or the start) into longest_poll_gap.
void vxhost_note_poll_gap(vxhost::CallContext *ctx);
}

#endif
