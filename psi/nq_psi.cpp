// nq_psi: psi (digamma) of every element, nq_psi(X), or polygamma values of
// a run of consecutive orders at every element, nq_psi(K, X): one row per
// order, one column per point.  dpsifn yields the scaled values W(k, x) per
// point; unscale turns them into psi^(k)(x) = (-1)^(k+1) k! W(k, x).
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dpsifn.h"
#include "gateway.h"
#include "mex.h"

namespace {

enum { IN_X1 = 0 };          // nq_psi(X)
enum { IN_K = 0, IN_X = 1 };  // nq_psi(K, X)

std::int64_t count_of(const mxArray *a) {
  return static_cast<std::int64_t>(mxGetM(a)) * static_cast<std::int64_t>(mxGetN(a));
}

// Truncation toward zero into a 32-bit signed integer; false when the value
// has none (NaN, +-Inf, out of range).
bool truncate_to_int32(double v, std::int32_t *out) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  *out = static_cast<std::int32_t>(v);
  return true;
}

// The factors (-1)^(k+1) k! of the orders k0 ... k0+m-1, built as the
// recurrence f(k0) = (-1)^(k0+1) k0!, f(k+1) = -(k+1) f(k), one
// multiplication per order.  They are carried in long double (the 80-bit
// x87 format on x86) with a separate binary exponent, so k! neither
// overflows (in double it does from order 171 on, in long double from 1755
// on) nor loses more than a few units of its 64-bit significand.
struct Factor {
  long double mant;  // the factor is mant * 2^exp
  int exp;           // 0 while the factor lies inside the long double range
};

void unscale_factors(std::int32_t k0, std::int32_t m, Factor *f) {
  long double v = -1.0L;
  int e = 0;
  auto step = [&](std::int64_t by) {  // multiply by -by
    v *= -static_cast<long double>(by);
    if (std::fabs(v) > 0x1p8000L) {  // move the bulk into the exponent
      int de = 0;
      v = frexpl(v, &de);
      e += de;
    }
  };
  for (std::int32_t j = 1; j <= k0; ++j) step(j);
  for (std::int32_t i = 0; i < m; ++i) {
    if (e == 0 || e + 8000 < 16300) {
      f[i] = Factor{ldexpl(v, e), 0};  // exact, and finite
    } else {
      f[i] = Factor{v, e};
    }
    step(static_cast<std::int64_t>(k0) + i + 1);
  }
}

// One point's scaled values w (m orders) into polygamma values, rounded once
// to double from the wide product.
void unscale(const Factor *f, std::int32_t m, const long double *w, double *out) {
  for (std::int32_t i = 0; i < m; ++i) {
    const long double prod = f[i].mant * w[i];
    out[i] = static_cast<double>(f[i].exp == 0 ? prod : ldexpl(prod, f[i].exp));
  }
}

void psi_of_each(const mxArray *X, mxArray **result) {
  const mwSize rows = mxGetM(X), cols = mxGetN(X);
  *result = mxCreateDoubleMatrix(rows, cols, mxREAL);
  const std::int64_t count = count_of(X);
  if (count == 0) return;
  const double *x = mxGetPr(X);
  double *y = mxGetPr(*result);
  for (std::int64_t e = 0; e < count; ++e) {
    vxpsi::dpsifn(x[e], 0, 1, 1, y + e);
    y[e] = -y[e];  // unscale for order 0: psi = -W(0, x), exactly
  }
}

void polygamma_block(const mxArray *K, const mxArray *X, mxArray **result) {
  const std::int64_t m = count_of(K), p = count_of(X);
  *result = mxCreateDoubleMatrix(static_cast<mwSize>(m), static_cast<mwSize>(p), mxREAL);
  if (m == 0 || p == 0) return;
  const double *k = mxGetPr(K);
  std::int32_t k0 = 0, kl = 0;
  if (!truncate_to_int32(k[0], &k0) || k0 < 0) vxmex::fail("Order must be nonnegative.");
  if (!truncate_to_int32(k[m - 1], &kl) || static_cast<std::int64_t>(kl) != k0 + m - 1)
    vxmex::fail("Order must be consecutive integers.");
  // m - 1 = kl - k0 now fits in 32 bits.
  const std::int32_t mi = static_cast<std::int32_t>(m);
  const double *x = mxGetPr(X);
  double *y = mxGetPr(*result);
  // The scaled values of one point are kept in long double until they are
  // multiplied by k!: at high orders W(k, x) lies below the double range
  // where psi^(k)(x) itself does not.
  Factor *f = static_cast<Factor *>(mxMalloc(sizeof(Factor) * static_cast<std::size_t>(mi)));
  long double *w = static_cast<long double *>(mxMalloc(sizeof(long double) * static_cast<std::size_t>(mi)));
  unscale_factors(k0, mi, f);
  for (std::int64_t j = 0; j < p; ++j) {
    vxpsi::dpsifn(x[j], k0, 1, mi, w);
    unscale(f, mi, w, y + j * m);
  }
  mxFree(w);
  mxFree(f);
}

}  // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  (void)nlhs;  // one result, always in the first slot
  if (nrhs < 1) vxmex::fail("Not enough input arguments.");
  if (nrhs > 2) vxmex::fail("Too many input arguments.");
  if (nrhs == 1) {
    const mxArray *X = prhs[IN_X1];
    if (mxIsComplex(X)) vxmex::fail("Argument must be real.");
    if (!vxmex::is_real_full_double(X)) vxmex::fail("Argument must be a full double array.");
    psi_of_each(X, &plhs[0]);
    return;
  }
  const mxArray *K = prhs[IN_K], *X = prhs[IN_X];
  if (mxIsComplex(K) || mxIsComplex(X)) vxmex::fail("Arguments must be real.");
  if (!vxmex::is_real_full_double(K) || !vxmex::is_real_full_double(X))
    vxmex::fail("Arguments must be full double arrays.");
  polygamma_block(K, X, &plhs[0]);
}
