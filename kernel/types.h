// The size type and the dimension triple that every kernel uses.
#ifndef VXMEX_KERNEL_TYPES_H
#define VXMEX_KERNEL_TYPES_H

#include <cstddef>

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

}  // namespace vxmex

#endif
