// Fuzz target: the public psi entries (psi/psi.h) called directly, for
// double and float points, with arguments that are often wrong: negative
// and overflowing counts, null pointers, outputs overlapping the points at
// any offset, in place, orders out of range, a cancel asked beforehand.
//
// Each call is held to a plain model of the checks (the status, and no
// byte of the buffers written after a refusal of an argument), and a call
// that computes to the same entry on separate double buffers (the same
// status; the same bits, rounded to float for float points; in place, the
// points kept when a point is refused).  The values themselves are the
// nq_psi target's to check.  Buffers are allocated to their exact length,
// so that AddressSanitizer sees any access beyond them.
//
// Input bytes:
//   0  flags: 1 float, 2 digamma (else polygamma), 4 null x, 8 null out,
//      16 in place, 32 out at an offset into x's buffer (byte 4),
//      64 a cancel asked before the call, 128 three threads
//   1  first order: < 100 as is, < 200 400 + 10 (b - 100), < 255 -(b - 199),
//      255 2^31 - 1
//   2  orders: < 200 as is, < 240 200 + 50 (b - 200), < 250 -(b - 239),
//      else PTRDIFF_MAX / (b - 248)
//   3  points: < 128 as is, < 192 -(b - 127), else PTRDIFF_MAX / (b - 190)
//   4  the offset of out from x, in elements (signed)
//   5- the points, 8 bytes each (doubles) or 4 (floats), repeated as needed
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/cancel.h"
#include "kernel/options.h"
#include "psi/psi.h"

namespace {

using vxmex::index_t;
using vxmex::Status;

// Result values above which an input is passed over (slow to check).
constexpr long long kMaxValues = 20000;

struct Input {
  bool is_float, digamma, null_x, null_out, in_place, offset, cancel, threads;
  long long k0, m, p;
  int shift;
  const std::uint8_t *points;
  std::size_t point_bytes;
};

Input decode(const std::uint8_t *data, std::size_t size) {
  std::uint8_t b[5] = {0, 0, 0, 0, 0};
  std::memcpy(b, data, size < 5 ? size : 5);
  Input in{};
  in.is_float = b[0] & 1;
  in.digamma = b[0] & 2;
  in.null_x = b[0] & 4;
  in.null_out = b[0] & 8;
  in.in_place = b[0] & 16;
  in.offset = b[0] & 32;
  in.cancel = b[0] & 64;
  in.threads = b[0] & 128;
  in.k0 = b[1] < 100 ? b[1] : b[1] < 200 ? 400 + 10 * (b[1] - 100) : b[1] < 255 ? -(b[1] - 199) : INT32_MAX;
  in.m = b[2] < 200 ? b[2] : b[2] < 240 ? 200 + 50 * (b[2] - 200) : b[2] < 250 ? -(b[2] - 239)
                                                                          : PTRDIFF_MAX / (b[2] - 248);
  in.p = b[3] < 128 ? b[3] : b[3] < 192 ? -(b[3] - 127) : PTRDIFF_MAX / (b[3] - 190);
  in.shift = static_cast<std::int8_t>(b[4]);
  if (in.digamma) {
    in.k0 = 0;
    in.m = 1;
  }
  in.points = size > 5 ? data + 5 : nullptr;
  in.point_bytes = size > 5 ? size - 5 : 0;
  return in;
}

[[noreturn]] void finding(const Input &in, const char *what) {
  std::fprintf(stderr,
               "\n=== fuzz finding: %s\n%s %s, k0 %lld, m %lld, p %lld, null x %d, null out %d, "
               "in place %d, offset %d (%d), cancel %d, threads %d\n",
               what, in.is_float ? "float" : "double", in.digamma ? "digamma" : "polygamma", in.k0, in.m,
               in.p, in.null_x, in.null_out, in.in_place, in.offset, in.shift, in.cancel, in.threads);
  std::fflush(stderr);
  std::abort();
}

// What the entry must answer before it computes anything, from the
// documented checks in their order; ok when it goes on to compute (or,
// with m or p 0, has nothing to do).
template <class T>
Status model(const Input &in, const T *x, const T *out) {
  using wide = __int128;
  const wide most = PTRDIFF_MAX;
  const wide size = sizeof(T);
  if (in.m < 0 || in.p < 0 || wide(in.p) * size > most || wide(in.m) * in.p * size > most)
    return Status::bad_extents;
  if ((in.p > 0 && !x) || (wide(in.m) * in.p > 0 && !out)) return Status::null_pointer;
  const auto xa = reinterpret_cast<std::uintptr_t>(x), oa = reinterpret_cast<std::uintptr_t>(out);
  const wide xe = xa + wide(in.p) * size, oe = oa + wide(in.m) * in.p * size;
  const bool meet = in.p > 0 && in.m > 0 && wide(xa) < oe && wide(oa) < xe;
  if (meet && !(in.m == 1 && xa == oa)) return Status::overlap;
  if (in.m == 0 || in.p == 0) return Status::ok;
  if (in.k0 < 0 || in.k0 + in.m - 1 > INT32_MAX) return Status::invalid_order;
  return Status::ok;
}

template <class T>
T point(const Input &in, index_t i) {
  T v = T(1.5) + static_cast<T>(i);
  const std::size_t n = in.point_bytes / sizeof(T);
  if (n > 0) std::memcpy(&v, in.points + (static_cast<std::size_t>(i) % n) * sizeof(T), sizeof(T));
  return v;
}

// The entry the input names; with three threads and arguments that pass
// the checks (and not in place, which the public entry checks first), the
// kernel behind it, split with no cut-off so that small inputs take
// several threads.
template <class T>
Status call(const Input &in, const T *x, T *out, vxmex::Cancel *cancel, bool checked) {
  vxmex::Options opt;
  opt.threads = in.threads ? 3 : 1;
  opt.cancel = cancel;
  if (in.threads && checked && static_cast<const void *>(x) != static_cast<const void *>(out)) {
    const vxmex::Plan split{3, 1, 1, cancel};
    return vxmex::psi::detail::polygamma(in.k0, in.m, x, in.p, out, vxmex::heap_allocator(), split);
  }
  if (in.digamma) return vxmex::psi::digamma(x, in.p, out, opt);
  return vxmex::psi::polygamma(in.k0, in.m, x, in.p, out, opt);
}

void narrow(double v, double *to) { *to = v; }
void narrow(double v, float *to) { *to = static_cast<float>(v); }

template <class T>
void run(const Input &in) {
  // The points, and out after them or at an offset into the same buffer;
  // small stand-ins where the counts are refused.
  const bool sane = in.m >= 0 && in.p >= 0 && in.m <= 100000 && in.p <= 1000;
  if (sane && in.m * in.p > kMaxValues) return;
  const long long p = sane ? in.p : 4, values = sane ? in.m * in.p : 4;
  long long x_at = 0, out_at = p;
  if (in.in_place) out_at = 0;
  if (in.offset) {
    x_at = in.shift < 0 ? -in.shift : 0;
    out_at = in.shift < 0 ? 0 : in.shift;
  }
  const long long length = std::max(x_at + p, out_at + values);
  std::vector<T> buffer(static_cast<std::size_t>(std::max(1LL, length)));
  for (long long i = 0; i < length; ++i) buffer[static_cast<std::size_t>(i)] = point<T>(in, i - x_at);
  const T *x = in.null_x ? nullptr : buffer.data() + x_at;
  T *out = in.null_out ? nullptr : buffer.data() + out_at;
  const Status want = model(in, x, out);
  const bool in_place = static_cast<const void *>(x) == static_cast<const void *>(out);
  const std::vector<T> before = buffer;
  vxmex::Cancel cancel;
  if (in.cancel) cancel.request();
  const bool checked = want == Status::ok && in.m > 0 && in.p > 0;
  if (checked && !sane) return;  // counts that pass the checks but stand for no buffer here
  const Status got = call(in, x, out, in.cancel ? &cancel : nullptr, checked);
  const bool unchanged = std::memcmp(buffer.data(), before.data(), buffer.size() * sizeof(T)) == 0;
  if (!checked) {
    if (got != want) finding(in, "a status other than the model's");
    if (!unchanged) finding(in, "a refused or empty call wrote");
    return;
  }
  // The same entry on separate double buffers.
  std::vector<double> xd(static_cast<std::size_t>(p)), yd(static_cast<std::size_t>(values));
  for (std::size_t i = 0; i < xd.size(); ++i) xd[i] = static_cast<double>(before[static_cast<std::size_t>(x_at) + i]);
  Input plain = in;
  plain.threads = plain.cancel = false;
  const Status ref = call(plain, xd.data(), yd.data(), nullptr, true);
  if (in.cancel) {
    // An in-place call checks its points first; then the cancel stops it.
    const Status expect = in_place && ref != Status::ok ? ref : Status::cancelled;
    if (got != expect) finding(in, "not cancelled, or not the in-place refusal");
    return;
  }
  if (got != ref) finding(in, "a status other than that of the same call on doubles");
  if (got != Status::ok) {
    if (in_place && !unchanged) finding(in, "a refused call in place changed the points");
    return;
  }
  for (std::size_t i = 0; i < yd.size(); ++i) {
    T want_v;
    narrow(yd[i], &want_v);
    if (std::memcmp(&want_v, out + i, sizeof(T)) != 0) finding(in, "other bits than the call on doubles");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const Input in = decode(data, size);
  if (in.is_float)
    run<float>(in);
  else
    run<double>(in);
  return 0;
}
