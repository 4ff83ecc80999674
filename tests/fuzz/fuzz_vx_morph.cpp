// Fuzz target: vx_morph through the stand-in host, every outcome checked:
// the message the argument checks call for, or a result bit-identical to
// the literal per-voxel fold (any NaN matching any NaN).  Then the C++
// entries on the same image and kernel (whatever the MEX checks said of
// them) as double, float, uint8_t and bool, on one or three threads,
// against the literal fold of the same type or the refusal of a kernel
// that is not flat, and refused calls (a negative extent, the output on
// the image, a null kernel) that must leave the output untouched.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "morph/morph.h"

#include "tests/fuzz/decode.h"
#include "tests/fuzz/harness.h"
#include "tests/reference/literal_fold.h"
#include "tests/support/messages.h"
#include "vxhost.h"

namespace {

using vxfuzz::Arg;
using vxfuzz::Call;
using vxfuzz::Expect;

// Voxels times kernel elements above which an input is passed over: the
// literal fold would take too long for many calls a second.
constexpr std::size_t kMaxWork = std::size_t(1) << 21;

vxmex::Triple triple(const Arg &a) {
  return vxmex::Triple{static_cast<vxmex::index_t>(a.dims[0]),
                       static_cast<vxmex::index_t>(a.dims[1]),
                       static_cast<vxmex::index_t>(a.ndims() == 3 ? a.dims[2] : 1)};
}

// 1 dilate, 0 erode, -1 neither: the whole character array must spell the
// word.
int operation(const Arg &f) {
  const std::string name(f.chars.begin(), f.chars.end());
  return name == "dilate" ? 1 : name == "erode" ? 0 : -1;
}

Expect expect(const Call &c) {
  using namespace vxtest::messages::vx_morph;
  auto error = [](const char *m) { return Expect{false, {m}}; };
  if (c.nrhs == 0) return error(kUsage);
  if (c.nrhs != 3) return error(kInputs);
  if (c.nlhs != 1) return error(kOutputs);
  const Arg &ima = c.args[0], &ker = c.args[1], &f = c.args[2];
  if (!ima.is_real_full_double()) return error(kImaClass);
  if (ima.ndims() != 2 && ima.ndims() != 3) return error(kImaDims);
  if (!ker.is_real_full_double()) return error(kKernelClass);
  if (ker.ndims() != ima.ndims()) return error(kDimsDiffer);
  if (f.kind != vxfuzz::Kind::text || f.rows() != 1) return error(kFunctionNotString);
  if (operation(f) < 0) return error(kFunctionValue);
  return Expect{true, {}};
}

std::string compare(const Call &c, const vxhost::Result &r) {
  const Arg &ima = c.args[0], &ker = c.args[1];
  if (r.out.size() != 1) return "not one result";
  if (vxhost::dims(r.out[0].get()) != vxfuzz::trimmed(ima.dims)) return "the result has the wrong size";
  if (vxhost::class_of(r.out[0].get()) != mxDOUBLE_CLASS) return "the result is not double";
  const std::vector<double> want = vxmex::reference::literal_fold(
      ima.values, triple(ima), ker.values, triple(ker), operation(c.args[2]) == 1);
  const std::vector<double> got = vxhost::values(r.out[0].get());
  for (std::size_t i = 0; i < got.size(); ++i)
    if (!vxfuzz::same(got[i], want[i]))
      return "element " + std::to_string(i + 1) + " is " + vxfuzz::bits(got[i]) +
             ", the literal fold gives " + vxfuzz::bits(want[i]);
  return "";
}

bool too_slow(const Call &c) {
  return c.nrhs >= 2 && c.args[0].count() * c.args[1].count() > kMaxWork;
}

const vxfuzz::Target kTarget{"vx_morph", too_slow, expect, compare};

// The image's values as T: floats by conversion, bytes saturated (NaN to
// 0), bool not equal to 0.
template <class T>
T as(double v) {
  if constexpr (std::is_same<T, bool>::value) return v != 0;
  if constexpr (std::is_same<T, std::uint8_t>::value)
    return v != v || v <= 0 ? 0 : v >= 255 ? 255 : static_cast<std::uint8_t>(v);
  if constexpr (std::is_same<T, float>::value)
    return std::fabs(v) > FLT_MAX && std::isfinite(v) ? (v > 0 ? HUGE_VALF : -HUGE_VALF)
                                                      : static_cast<float>(v);
  return static_cast<T>(v);
}

template <class T>
bool same_value(T a, T b) {
  if constexpr (std::is_floating_point<T>::value)
    if (a != a || b != b) return a != a && b != b;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The entries of T on image a and kernel k.
template <class T>
void typed(const char *type, const Call &c, const Arg &a, const Arg &k, bool dilate, int threads) {
  const vxmex::Triple d = triple(a), kd = triple(k);
  const std::size_t n = a.values.size();
  // Held in plain arrays (a vector of bool has no data()).
  std::unique_ptr<T[]> img(new T[n + 1]), out(new T[n + 1]);
  std::vector<std::uint8_t> bytes(n);  // the reference of bool runs on bytes
  for (std::size_t i = 0; i < n; ++i) {
    img[i] = as<T>(a.values[i]);
    bytes[i] = img[i] ? 1 : 0;
    out[i] = T(1);
  }
  vxmex::Options opt;
  opt.threads = threads;
  auto call = [&](const T *in, vxmex::Triple e, const double *ker, T *o) {
    return dilate ? vxmex::morph::dilate(in, e, ker, kd, o, opt) : vxmex::morph::erode(in, e, ker, kd, o, opt);
  };
  auto untouched = [&](const char *what) {
    for (std::size_t i = 0; i < n; ++i)
      if (!same_value(out[i], T(1))) vxfuzz::finding(c, std::string(what) + ": output written");
  };
  bool flat = true;
  for (double w : k.values) flat = flat && (w == 0 || w == 1);
  const vxmex::Status s = call(img.get(), d, k.values.data(), out.get());
  if (!std::is_floating_point<T>::value && !flat) {
    if (s != vxmex::Status::non_flat_kernel) vxfuzz::finding(c, "a kernel that is not flat was taken");
    untouched("non-flat kernel");
  } else {
    if (s != vxmex::Status::ok)
      vxfuzz::finding(c, std::string("typed entry of ") + type + ": " + vxmex::status_text(s));
    std::vector<T> want(n);
    if constexpr (std::is_same<T, bool>::value) {
      const std::vector<std::uint8_t> r = vxmex::reference::literal_fold(bytes, d, k.values, kd, dilate);
      for (std::size_t i = 0; i < n; ++i) want[i] = r[i] != 0;
    } else {
      want = vxmex::reference::literal_fold(std::vector<T>(img.get(), img.get() + n), d, k.values, kd,
                                            dilate);
    }
    for (std::size_t i = 0; i < n; ++i)
      if (!same_value(out[i], T(want[i])))
        vxfuzz::finding(c, std::string("typed entry of ") + type + ": element " +
                               std::to_string(i + 1) + " differs from the literal fold");
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = T(1);
  if (d.nx > 0) {
    if (call(img.get(), vxmex::Triple{-d.nx, d.ny, d.nz}, k.values.data(), out.get()) !=
        vxmex::Status::bad_extents)
      vxfuzz::finding(c, "a negative extent was taken");
    untouched("negative extent");
  }
  if (kd.count() > 0) {
    if (call(img.get(), d, nullptr, out.get()) != vxmex::Status::null_pointer)
      vxfuzz::finding(c, "a null kernel was taken");
    untouched("null kernel");
  }
  if (n > 0 && call(img.get(), d, k.values.data(), img.get()) != vxmex::Status::overlap)
    vxfuzz::finding(c, "an output on the image was taken");
}

void typed_entries(const Call &c, const std::uint8_t *data, std::size_t size) {
  if (c.nrhs < 2) return;
  const Arg &a = c.args[0], &k = c.args[1];
  if (!a.is_real_full_double() || !k.is_real_full_double() || a.ndims() > 3 || k.ndims() > 3) return;
  const int op = c.nrhs >= 3 ? operation(c.args[2]) : -1;
  const bool dilate = op >= 0 ? op == 1 : size % 2 == 0;
  const int threads = size > 0 && (data[size - 1] & 1) ? 3 : 1;
  typed<double>("double", c, a, k, dilate, threads);
  typed<float>("float", c, a, k, dilate, threads);
  typed<std::uint8_t>("uint8_t", c, a, k, dilate, threads);
  typed<bool>("bool", c, a, k, dilate, threads);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return vxfuzz::open(kTarget); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const int r = vxfuzz::fuzz_one(kTarget, data, size);
  if (r == 0) typed_entries(vxfuzz::decode(data, size), data, size);
  return r;
}
