// The size type and the dimension triple that every kernel uses.
#ifndef VXMEX_KERNEL_TYPES_H
#define VXMEX_KERNEL_TYPES_H

#include <cstddef>
#include <cstdint>

namespace vxmex {

// Sizes, subscripts and linear indices: signed and as wide as a pointer, so
// that products of three extents do not wrap on 64-bit hosts.
using index_t = std::ptrdiff_t;

// Extents of a 2-D or 3-D array in column-major order; nz is 1 for 2-D.
// Element (i, j, k) lies at i + nx * (j + ny * k).
struct Triple {
  index_t nx, ny, nz;
  index_t count() const { return nx * ny * nz; }
};

// Whether the bytes [a, a + an) and [b, b + bn) share one (no sum that
// could wrap at the top of the address space).
inline bool overlaps(const void *a, std::size_t an, const void *b, std::size_t bn) {
  const std::uintptr_t x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
  if (an == 0 || bn == 0) return false;
  return x <= y ? y - x < an : x - y < bn;
}

}  // namespace vxmex

#endif
