// Scratch of the flat paths: sizes that saturate instead of wrapping (so
// that an impossible size on a 32-bit host fails the limit test instead of
// passing it), the limit itself, and a block that releases itself.  A path
// whose scratch is over the limit or cannot be had is not taken; the
// general path, which needs none, does the pass instead.
#ifndef VXMEX_MORPH_SCRATCH_H
#define VXMEX_MORPH_SCRATCH_H

#include <cstddef>
#include <cstdint>

#include "../kernel/allocator.h"
#include "../kernel/scratch.h"

namespace vxmex::morph::detail {

// Scratch beyond this makes a flat path give way to the general path.
constexpr std::size_t kScratchLimitBytes = std::size_t(64) << 20;
constexpr std::size_t kScratchLimitDoubles = kScratchLimitBytes / sizeof(double);

inline std::size_t sat_mul(std::size_t a, std::size_t b) {
  return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b;
}
inline std::size_t sat_add(std::size_t a, std::size_t b) {
  return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

// doubles of scratch from alloc, or none (get() null) when that is over
// the limit or the allocator refuses.
class ScratchBlock {
 public:
  ScratchBlock(Allocator &alloc, std::size_t doubles) : mem_(alloc) {
    if (doubles <= kScratchLimitDoubles) mem_.resize(doubles ? doubles : 1);
  }
  double *get() const { return mem_.get(); }

 private:
  Scratch<double> mem_;
};

}  // namespace vxmex::morph::detail

#endif
