// nq_psi: psi (digamma) of every element, nq_psi(X), or polygamma values of
// a run of consecutive orders at every element, nq_psi(K, X): one row per
// order, one column per point.  The gateway checks the arguments, creates
// the result and hands the data to the kernel in psi/psi.h.
#include <cstddef>
#include <cstdint>

#include "kernel/options.h"
#include "kernel/types.h"
#include "gateway.h"
#include "psi/psi.h"

namespace {

using vxmex::index_t;
using vxmex::Status;

enum { IN_X1 = 0 };          // nq_psi(X)
enum { IN_K = 0, IN_X = 1 };  // nq_psi(K, X)

// Element count as the product of the row and column counts (in 64 bits:
// on i386 the product of two sizes can exceed the size type; an array that
// exists in memory has a count that fits it).
index_t count_of(const mxArray *a) {
  return static_cast<index_t>(static_cast<std::int64_t>(mxGetM(a)) *
                              static_cast<std::int64_t>(mxGetN(a)));
}

// Truncation toward zero into a 32-bit signed integer; false when the value
// has none (NaN, +-Inf, out of range).
bool truncate_to_int32(double v, std::int32_t *out) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  *out = static_cast<std::int32_t>(v);
  return true;
}

// A kernel refusal as the module's message; failed_bytes is the request
// the allocator refused.
void check(Status s, std::size_t failed_bytes) {
  if (s == Status::ok) return;
  if (s == Status::negative_x) vxmex::fail("X must be nonnegative.");
  if (s == Status::nmax) vxmex::fail("Internal error (NMAX)");
  if (s == Status::no_memory)
    vxmex::fail_no_memory("nq_psi", failed_bytes);
  vxmex::fail("Internal error (N)");  // orders are checked before the kernel runs
}

// Both results are created unfilled: the kernel writes every element, or
// refuses a point and the call ends in an error, or stops for the host's
// interrupt and the result becomes empty.
void psi_of_each(const mxArray *X, mxArray **result) {
  *result = vxmex::unfilled_double_matrix(mxGetM(X), mxGetN(X));
  const index_t count = count_of(X);
  if (count == 0) return;
  vxmex::HostInterrupt interrupt;
  vxmex::Options opt;  // threads: thread_count(); digamma takes no scratch
  opt.cancel = interrupt.cancel();
  const Status s = vxmex::psi::digamma(mxGetPr(X), count, mxGetPr(*result), opt);
  if (s == Status::cancelled) return vxmex::empty_results(result, 1, 1);
  check(s, 0);
}

void polygamma_block(const mxArray *K, const mxArray *X, mxArray **result) {
  const index_t m = count_of(K), p = count_of(X);
  *result = vxmex::unfilled_double_matrix(static_cast<mwSize>(m), static_cast<mwSize>(p));
  if (m == 0 || p == 0) return;
  const double *k = mxGetPr(K);
  std::int32_t k0 = 0, kl = 0;
  if (!truncate_to_int32(k[0], &k0) || k0 < 0) vxmex::fail("Order must be nonnegative.");
  // In 64 bits: on i386 k0 + m can exceed the 32-bit index_t.
  if (!truncate_to_int32(k[m - 1], &kl) ||
      static_cast<std::int64_t>(kl) != static_cast<std::int64_t>(k0) + static_cast<std::int64_t>(m) - 1)
    vxmex::fail("Order must be consecutive integers.");
  vxmex::HostAllocator alloc;
  vxmex::HostInterrupt interrupt;
  vxmex::Options opt;  // threads: thread_count()
  opt.allocator = &alloc;
  opt.cancel = interrupt.cancel();
  const Status s = vxmex::psi::polygamma(k0, m, mxGetPr(X), p, mxGetPr(*result), opt);
  if (s == Status::cancelled) return vxmex::empty_results(result, 1, 1);
  check(s, alloc.failed_bytes());
}

}  // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  (void)nlhs;  // one result, always in the first slot
  if (nrhs < 1) vxmex::fail("Not enough input arguments.");
  if (nrhs > 2) vxmex::fail("Too many input arguments.");
  if (nrhs == 1) {
    const mxArray *X = prhs[IN_X1];
    if (mxIsComplex(X)) vxmex::fail("Argument must be real.");
    vxmex::check_double(X, "Argument must be a full double array.");
    psi_of_each(X, &plhs[0]);
    return;
  }
  const mxArray *K = prhs[IN_K], *X = prhs[IN_X];
  if (mxIsComplex(K) || mxIsComplex(X)) vxmex::fail("Arguments must be real.");
  vxmex::check_double(K, "Arguments must be full double arrays.");
  vxmex::check_double(X, "Arguments must be full double arrays.");
  polygamma_block(K, X, &plhs[0]);
}
