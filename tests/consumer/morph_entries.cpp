// The consumer's calls of the morphology entries.
#include <vxmex/morph/morph.h>

#include <cstdint>
#include <type_traits>

#include "checks.h"

namespace consumer {
namespace {

// dilate and erode for each element type: max / min of own value and
// weight * neighbour over a flat kernel of three, and, for the floating
// types, a weighted one.
struct MorphEntries {
  template <class T>
  void run() const {
    using vxmex::Status;
    const T img[4] = {T(0), T(1), T(0), T(1)};
    const double flat[3] = {1, 1, 1};
    T out[4];
    Status s = vxmex::morph::dilate(img, vxmex::Triple{4, 1, 1}, flat, vxmex::Triple{3, 1, 1}, out);
    expect(s == Status::ok && near(out, {1, 1, 1, 1}, 0), "flat dilation");
    vxmex::Options opt;
    opt.threads = 2;
    s = vxmex::morph::erode(img, vxmex::Triple{4, 1, 1}, flat, vxmex::Triple{3, 1, 1}, out, opt);
    expect(s == Status::ok && near(out, {0, 0, 0, 0}, 0), "flat erosion");
    if constexpr (std::is_floating_point_v<T>) {
      const T ramp[4] = {T(0), T(4), T(0), T(1)};
      const double weights[3] = {0.5, 1, 0.5};
      s = vxmex::morph::dilate(ramp, vxmex::Triple{4, 1, 1}, weights, vxmex::Triple{3, 1, 1}, out);
      expect(s == Status::ok && near(out, {2, 4, 2, 1}, 0), "weighted dilation");
    } else {
      const double weights[3] = {0.5, 1, 0.5};
      s = vxmex::morph::dilate(img, vxmex::Triple{4, 1, 1}, weights, vxmex::Triple{3, 1, 1}, out);
      expect(s == Status::non_flat_kernel, "status of a weighted kernel on a flat type");
    }
  }
};

}  // namespace

void morph_entries() { for_each_type<double, float, std::uint8_t, bool>(MorphEntries()); }

}  // namespace consumer
