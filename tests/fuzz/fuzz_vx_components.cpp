// Fuzz target: vx_components through the stand-in host, every outcome
// checked: the message the argument checks call for, or L and NUM equal to
// a flood fill's.
#include <cmath>
#include <cstdint>

#include "tests/fuzz/decode.h"
#include "tests/fuzz/harness.h"
#include "tests/reference/flood_fill.h"
#include "vxhost.h"

namespace {

using vxfuzz::Arg;
using vxfuzz::Call;
using vxfuzz::Expect;

// A 2-D argument gets a third size of 1, so the flood fill can treat it as a volume one slice
// deep. dims[2] is read only when there are three dimensions.
vxmex::Triple triple(const Arg &a) {
  return vxmex::Triple{static_cast<vxmex::index_t>(a.dims[0]),
                       static_cast<vxmex::index_t>(a.dims[1]),
                       static_cast<vxmex::index_t>(a.ndims() == 3 ? a.dims[2] : 1)};
}

// The connectivity CONN stands for, 0 when none.
int connectivity(const Arg &a) {
  // An empty or larger CONN leaves here, before values[0] is read.
  if (a.rows() != 1 || a.columns() != 1) return 0;
  // Adding 0.1 before truncating lets a value just under a whole number count as it: 5.95 becomes
  // 6.05, then 6. 6.5 also gives 6, while 6.95 gives 7 and is refused. NaN equals none of the
  // three, so it yields 0 without reaching the cast.
  const double t = std::trunc(a.values[0] + 0.1);
  return t == 6 || t == 18 || t == 26 ? static_cast<int>(t) : 0;
}

// The order of the tests matters: a call with several faults is allowed only the message of the
// first one met. One input and no outputs, for example, must report the inputs. The count tests
// also guard the indexing of args below.
Expect expect(const Call &c) {
  auto error = [](const char *m) { return Expect{false, {m}}; };
  if (c.nrhs == 0) return error("usage: [L,NUM]=vx_components(BW,CONN)");
  if (c.nrhs != 2) return error("vx_components: 2 input arguments required");
  if (c.nlhs != 2) return error("vx_components: 2 output argument required");
  const Arg &bw = c.args[0], &conn = c.args[1];
  if (!bw.is_real_full_double())
    return error("vx_components: BW must be numeric, real, full and double");
  if (bw.ndims() != 2 && bw.ndims() != 3)
    return error("vx_components: BW must be 2 or 3-dimensional");
  if (!conn.is_real_full_double())
    return error("vx_components: CONN must be numeric, real, full and double");
  if (!connectivity(conn)) return error("vx_components: CONN must be 6, 18 or 26");
  return Expect{true, {}};
}

// Reached only after a success that expect() allowed, so both arguments exist and CONN is valid.
std::string compare(const Call &c, const vxhost::Result &r) {
  const Arg &bw = c.args[0];
  if (r.out.size() != 2) return "not two results";
  const vxmex::reference::Labels want =
      vxmex::reference::flood_fill(triple(bw), bw.values, connectivity(c.args[1]));
  // Sizes are compared before elements, so that the loop below indexes both label arrays alike. A
  // 4x5x1 BW calls for a 4x5 L.
  if (vxhost::dims(r.out[0].get()) != vxfuzz::trimmed(bw.dims)) return "L has the wrong size";
  if (vxhost::class_of(r.out[0].get()) != mxDOUBLE_CLASS) return "L is not double";
  const std::vector<double> l = vxhost::values(r.out[0].get());
  for (std::size_t i = 0; i < l.size(); ++i)
    if (!vxfuzz::same(l[i], want.l[i]))
      return "L(" + std::to_string(i + 1) + ") is " + std::to_string(l[i]) + ", the flood fill gives " +
             std::to_string(want.l[i]);
  if (vxhost::dims(r.out[1].get()) != std::vector<std::size_t>{1, 1}) return "NUM is not 1x1";
  const double num = vxhost::values(r.out[1].get())[0];
  if (!vxfuzz::same(num, want.num))
    return "NUM is " + std::to_string(num) + ", the flood fill gives " + std::to_string(want.num);
  return "";
}

// The null too_slow means no input is passed over, whatever its size.
const vxfuzz::Target kTarget{"vx_components", nullptr, expect, compare};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return vxfuzz::open(kTarget); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  return vxfuzz::fuzz_one(kTarget, data, size);
}
