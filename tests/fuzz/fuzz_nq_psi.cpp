// Fuzz target: nq_psi through the stand-in host, every outcome checked:
// the message the argument checks call for, or values that match a long
// double evaluation within a tolerance and the special values exactly.
//
// Tolerances, in units of the double epsilon e: order 0 within 64 e of
// (|psi| + 1), so that digamma near its root is held to an absolute
// bound; order k >= 1 within 64 e (k + 2) relative (the value's own
// condition grows with k), plus a few subnormal units.  Values beyond the
// double range must be infinite (with the right sign), values below it
// zero or subnormal (with the right sign).
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "tests/fuzz/decode.h"
#include "tests/fuzz/harness.h"
#include "tests/fuzz/psi_reference.h"
#include "tests/support/messages.h"
#include "vxhost.h"

namespace {

using vxfuzz::Arg;
using vxfuzz::Call;
using vxfuzz::Expect;

// Result elements above which an input is passed over (slow to check).
constexpr std::size_t kMaxValues = 20000;

// The shift of the asymptotic path outgrows its store from this top order
// on, so "Internal error (NMAX)" is right only there.
constexpr std::int64_t kFirstNmaxOrder = 216;

// Truncation toward zero into a 32-bit signed integer; false when there is
// none (NaN, +-Inf, out of range).
bool order_of(double v, std::int64_t *k) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  *k = static_cast<std::int64_t>(v);
  return true;
}

bool any_negative(const Arg &x) {
  for (double v : x.values)
    if (v < 0) return true;
  return false;
}

Expect expect(const Call &c) {
  using namespace vxtest::messages::nq_psi;
  auto error = [](const char *m) { return Expect{false, {m}}; };
  if (c.nrhs < 1) return error(kNotEnoughInputs);
  if (c.nrhs > 2) return error(kTooManyInputs);
  if (c.nrhs == 1) {
    const Arg &x = c.args[0];
    if (x.kind == vxfuzz::Kind::complex) return error(kArgumentComplex);
    if (!x.is_real_full_double()) return error(kArgumentNotDouble);
    if (any_negative(x)) return error(kNegativeX);
    return Expect{true, {}};
  }
  const Arg &k = c.args[0], &x = c.args[1];
  if (k.kind == vxfuzz::Kind::complex || x.kind == vxfuzz::Kind::complex)
    return error(kArgumentsComplex);
  if (!k.is_real_full_double() || !x.is_real_full_double())
    return error(kArgumentsNotDouble);
  const std::int64_t m = static_cast<std::int64_t>(k.count());
  if (m == 0 || x.count() == 0) return Expect{true, {}};
  std::int64_t k0 = 0, kl = 0;
  if (!order_of(k.values[0], &k0) || k0 < 0) return error(kOrderNegative);
  if (!order_of(k.values[m - 1], &kl) || kl != k0 + m - 1)
    return error(kOrderNotConsecutive);
  // Points are taken in order, so the first point refused decides: a long
  // shift before the first negative point ends the call with NMAX.
  const bool nmax = kl >= kFirstNmaxOrder;
  if (any_negative(x))
    return nmax ? Expect{false, {kNegativeX, kNmax}}
                : error(kNegativeX);
  if (nmax) return Expect{true, {kNmax}};
  return Expect{true, {}};
}

std::string show(std::int64_t k, double x, double got, const char *want) {
  return "order " + std::to_string(k) + " at " + vxfuzz::bits(x) + " gives " + vxfuzz::bits(got) +
         ", expected " + want;
}

// psi^(k)(x) against the reference; "" when it passes.
std::string check_value(std::int64_t k, double x, double got) {
  const double sign = (k == 0 || k % 2 == 1) ? 1.0 : -1.0;  // of psi^(k) for x > 0, k >= 1
  if (std::isnan(x)) return std::isnan(got) ? "" : show(k, x, got, "NaN");
  if (x == 0) {
    const double want = k == 0 ? -HUGE_VAL : sign * HUGE_VAL;
    return got == want ? "" : show(k, x, got, want > 0 ? "+Inf" : "-Inf");
  }
  if (std::isinf(x)) {
    if (k == 0) return got == HUGE_VAL ? "" : show(k, x, got, "+Inf");
    // The orders k >= 1 fall to the signed zero (-1)^(k+1) 0.
    const bool zero = got == 0 && std::signbit(got) == (sign < 0);
    return zero ? "" : show(k, x, got, "(-1)^(k+1) 0");
  }
  constexpr long double eps = DBL_EPSILON;
  const long double want = k == 0 ? vxfuzz::digamma(x) : vxfuzz::polygamma(k, x);
  const long double rel = k == 0 ? 64 * eps : 64 * eps * (static_cast<long double>(k) + 2);
  const long double abs = k == 0 ? 64 * eps : 4 * std::numeric_limits<double>::denorm_min();
  char text[64];
  std::snprintf(text, sizeof text, "%.17Lg", want);
  if (std::isinf(got)) {
    const bool beyond = std::fabs(want) * (1 + rel) >= DBL_MAX;
    return beyond && (got > 0) == (want > 0) ? "" : show(k, x, got, text);
  }
  if (k > 0 && got == 0 && std::signbit(got) != (sign < 0)) return show(k, x, got, text);
  return std::fabs(got - want) <= rel * std::fabs(want) + abs ? "" : show(k, x, got, text);
}

std::string compare(const Call &c, const vxhost::Result &r) {
  if (r.out.size() != 1) return "not one result";
  const mxArray *y = r.out[0].get();
  if (vxhost::class_of(y) != mxDOUBLE_CLASS) return "the result is not double";
  const std::vector<double> got = vxhost::values(y);
  if (c.nrhs == 1) {
    const Arg &x = c.args[0];
    if (vxhost::dims(y) != std::vector<std::size_t>{x.rows(), x.columns()})
      return "the result is not rows x columns of X";
    for (std::size_t e = 0; e < got.size(); ++e) {
      const std::string diff = check_value(0, x.values[e], got[e]);
      if (!diff.empty()) return "element " + std::to_string(e + 1) + ": " + diff;
    }
    return "";
  }
  const Arg &k = c.args[0], &x = c.args[1];
  const std::size_t m = k.count(), p = x.count();
  if (vxhost::dims(y) != std::vector<std::size_t>{m, p}) return "the result is not numel(K) x numel(X)";
  if (m == 0 || p == 0) return "";
  std::int64_t k0 = 0;
  order_of(k.values[0], &k0);
  for (std::size_t j = 0; j < p; ++j)
    for (std::size_t i = 0; i < m; ++i) {
      const std::string diff = check_value(k0 + static_cast<std::int64_t>(i), x.values[j], got[i + j * m]);
      if (!diff.empty()) return "row " + std::to_string(i + 1) + ", column " + std::to_string(j + 1) + ": " + diff;
    }
  return "";
}

bool too_slow(const Call &c) {
  return c.nrhs == 2 && c.args[0].count() * c.args[1].count() > kMaxValues;
}

const vxfuzz::Target kTarget{"nq_psi", too_slow, expect, compare};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return vxfuzz::open(kTarget); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  return vxfuzz::fuzz_one(kTarget, data, size);
}
