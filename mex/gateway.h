// What every vxmex entry point shares: the argument-count and image
// checks with the module's own messages, the dimension triple, and the
// allocator that gives kernels their scratch from the host.
#ifndef VXMEX_MEX_GATEWAY_H
#define VXMEX_MEX_GATEWAY_H

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "kernel/allocator.h"
#include "kernel/types.h"
#include "fresh.h"
#include "interrupt.h"
#include "mex.h"

namespace vxmex {

#ifdef VXMEX_OCTAVE
// Octave's mexErrMsgTxt puts "NAME: " before the text itself, so a message
// that already begins with the module's name loses that prefix here and
// reads once, as in MATLAB.
inline const char *host_text(const char *message) {
  const char *name = mexFunctionName();
  const std::size_t n = std::strlen(name);
  if (std::strncmp(message, name, n) == 0 && message[n] == ':' && message[n + 1] == ' ' &&
      message[n + 2] != '\0')
    return message + n + 2;
  return message;
}
#else
inline const char *host_text(const char *message) { return message; }
#endif

// Ends the call with the module's message; does not return.
[[noreturn]] inline void fail(const char *message) {
  mexErrMsgTxt(host_text(message));
  __builtin_unreachable();
}

// Numeric, real, full and double, tested in that order.
inline bool is_real_full_double(const mxArray *a) {
  return mxIsNumeric(a) && !mxIsComplex(a) && !mxIsSparse(a) && mxIsDouble(a);
}

// The argument and result counts a module takes, with its messages.
struct Arity {
  const char *usage;  // for a call without arguments
  int inputs;
  const char *inputs_message;
  int outputs;
  const char *outputs_message;
};

inline void check_arity(const Arity &a, int nlhs, int nrhs) {
  if (nrhs == 0) fail(a.usage);
  if (nrhs != a.inputs) fail(a.inputs_message);
  if (nlhs != a.outputs) fail(a.outputs_message);
}

inline void check_double(const mxArray *a, const char *message) {
  if (!is_real_full_double(a)) fail(message);
}

// Sizes of a 2-D or 3-D array; the third is 1 for a 2-D array.
inline Triple triple_of(const mxArray *a) {
  const mwSize *d = mxGetDimensions(a);
  const bool three = mxGetNumberOfDimensions(a) == 3;
  return Triple{static_cast<index_t>(d[0]), static_cast<index_t>(d[1]),
                three ? static_cast<index_t>(d[2]) : 1};
}

// A real full double image of 2 or 3 dimensions, or the module's message.
inline Triple check_image(const mxArray *a, const char *class_message,
                          const char *dims_message) {
  check_double(a, class_message);
  const mwSize ndim = mxGetNumberOfDimensions(a);
  if (ndim != 2 && ndim != 3) fail(dims_message);
  return triple_of(a);
}

// Kernel scratch from the host's memory routines, large blocks (but for
// sparse ones) offered huge pages.  A failed request returns nullptr to
// the kernel (hosts that raise their own error never get that far) and is
// remembered for the message.
class HostAllocator final : public Allocator {
 public:
  void *allocate(std::size_t bytes) override { return check(mxMalloc(bytes ? bytes : 1), bytes); }
  void *allocate_sparse(std::size_t bytes) override {
    return check(mxMalloc(bytes ? bytes : 1), bytes, false);
  }
  void *reallocate(void *block, std::size_t bytes) override {
    return check(mxRealloc(block, bytes ? bytes : 1), bytes);
  }
  void release(void *block) override { mxFree(block); }
  std::size_t failed_bytes() const { return failed_; }

 private:
  void *check(void *p, std::size_t bytes, bool huge = true) {
    if (!p) failed_ = bytes;
    if (huge) advise_huge_pages(p, bytes);
    return p;
  }
  std::size_t failed_ = 0;
};

// After a kernel stopped for the host's interrupt: the first n result
// slots hold 0x0 doubles, the arrays the call had put in the first
// `created` of them destroyed first.  Nothing to do where the host's
// interrupt is not looked up (the i386 modules): no kernel stops there.
inline void empty_results(mxArray **plhs, int created, int n) {
#ifdef VXMEX_HOST_INTERRUPT
  for (int i = 0; i < n; ++i) {
    if (i < created) mxDestroyArray(plhs[i]);
    plhs[i] = mxCreateDoubleMatrix(0, 0, mxREAL);
  }
#else
  (void)plhs;
  (void)created;
  (void)n;
#endif
}

// "NAME: failed to allocate N bytes of memory", and the call ends.
inline void fail_no_memory(const char *module, unsigned long long bytes) {
  char text[128];
  std::snprintf(text, sizeof text, "%s: failed to allocate %llu bytes of memory", module, bytes);
  fail(text);
}

}  // namespace vxmex

#endif
