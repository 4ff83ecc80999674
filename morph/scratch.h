// Scratch of the paths: sizes that saturate instead of wrapping (so that
// an impossible size on a 32-bit host fails the limit test instead of
// passing it) and the limit itself; the blocks are SlotScratch (parts.h).
// A flat path whose scratch is over the limit or cannot be had is not
// taken; the general path, which can do without, does the pass instead,
// reading its rows in place when its rings cannot be had.
#ifndef VXMEX_MORPH_SCRATCH_H
#define VXMEX_MORPH_SCRATCH_H

#include <cstddef>
#include <cstdint>

#include "../kernel/allocator.h"

namespace vxmex::morph::detail {

// Scratch beyond this makes a flat path give way to the general path.
constexpr std::size_t kScratchLimitBytes = std::size_t(64) << 20;
// The same in items of T.
template <class T>
constexpr std::size_t kScratchLimit = kScratchLimitBytes / sizeof(T);

inline std::size_t sat_mul(std::size_t a, std::size_t b) {
  return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b;
}
inline std::size_t sat_add(std::size_t a, std::size_t b) {
  return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

}  // namespace vxmex::morph::detail

#endif
