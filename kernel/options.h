// What every public kernel entry takes besides its arrays.
//
//   vxmex::Options opt;          // all threads, the heap, no cancel
//   opt.threads = 1;             // or VXMEX_NUM_THREADS / the CPUs when 0
//   vxmex::Status s = vxmex::components::label(..., opt);
//
// threads: at most this many threads; 0 means thread_count()
//     (VXMEX_NUM_THREADS when it is a positive integer, else the CPUs the
//     process may run on).  Small inputs run on the calling thread alone,
//     and the results are the same for every count.
// allocator: where scratch comes from, on the calling thread only (null:
//     the heap).  Everything taken is given back before the call returns.
// cancel: polled between chunks of work (null: the call runs to its end).
#ifndef VXMEX_KERNEL_OPTIONS_H
#define VXMEX_KERNEL_OPTIONS_H

#include "allocator.h"
#include "cancel.h"
#include "status.h"
#include "threads.h"

namespace vxmex {

struct Options {
  int threads = 0;
  Allocator *allocator = nullptr;
  Cancel *cancel = nullptr;
};

inline int threads_of(const Options &o) { return o.threads > 0 ? o.threads : thread_count(); }
inline Allocator &allocator_of(const Options &o) { return o.allocator ? *o.allocator : heap_allocator(); }

}  // namespace vxmex

#endif
