// Fuzz target: vx_morph through the stand-in host, every outcome checked:
// the message the argument checks call for, or a result bit-identical to
// the literal per-voxel fold (any NaN matching any NaN).
#include <cstdint>
#include <string>

#include "tests/fuzz/decode.h"
#include "tests/fuzz/harness.h"
#include "tests/reference/literal_fold.h"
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
  auto error = [](const char *m) { return Expect{false, {m}}; };
  if (c.nrhs == 0) return error("usage: ima = vx_morph(ima,kernel,function)");
  if (c.nrhs != 3) return error("vx_morph: 3 input arguments required");
  if (c.nlhs != 1) return error("vx_morph: 1 output argument required");
  const Arg &ima = c.args[0], &ker = c.args[1], &f = c.args[2];
  if (!ima.is_real_full_double()) return error("vx_morph: ima must be numeric, real, full and double");
  if (ima.ndims() != 2 && ima.ndims() != 3) return error("vx_morph: ima must be 2 or 3-dimensional");
  if (!ker.is_real_full_double())
    return error("vx_morph: kernel must be numeric, real, full and double");
  if (ker.ndims() != ima.ndims()) return error("vx_morph: ima and kernel must have same dimensionality");
  if (f.kind != vxfuzz::Kind::text || f.rows() != 1) return error("vx_morph: function should be a string");
  if (operation(f) < 0) return error("vx_morph: function must have value 'dilate' or 'erode'");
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return vxfuzz::open(kTarget); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  return vxfuzz::fuzz_one(kTarget, data, size);
}
