// What every vxmex entry point needs: the argument class test and the
// dimension triple of an image.
#ifndef VXMEX_MEXUTILS_H
#define VXMEX_MEXUTILS_H

#include <cstdint>

#include "mex.h"

namespace vxmex {

// Numeric, real, full and double, tested in that order.
inline bool is_real_full_double(const mxArray *a) {
  return mxIsNumeric(a) && !mxIsComplex(a) && !mxIsSparse(a) && mxIsDouble(a);
}

// Sizes of a 2-D or 3-D array; the third is 1 for a 2-D array.
struct Triple {
  std::int64_t nx, ny, nz;
  std::int64_t count() const { return nx * ny * nz; }
};

inline Triple triple_of(const mxArray *a) {
  const mwSize *d = mxGetDimensions(a);
  const bool three = mxGetNumberOfDimensions(a) == 3;
  return Triple{static_cast<std::int64_t>(d[0]), static_cast<std::int64_t>(d[1]),
                three ? static_cast<std::int64_t>(d[2]) : 1};
}

}  // namespace vxmex

#endif
