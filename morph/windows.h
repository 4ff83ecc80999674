// Windows along a row: dst[i] = extreme of row[i + a .. i + b], by doubling.
//
// lev[0] is the row with identity padding on either side, valid on
// [-pad, nx + pad); lev[t][i] is the extreme of lev[0][i .. i + 2^t), valid
// on [-pad, nx + pad - 2^t].  A window of length L with 2^p <= L < 2^(p+1)
// is the extreme of two level-p values, so a row costs p + 1 passes, each
// a two-source row extreme; the levels are built once per row and shared
// by every window of that row.
#ifndef VXMEX_MORPH_WINDOWS_H
#define VXMEX_MORPH_WINDOWS_H

#include <cstddef>
#include <cstring>

#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "row_extremes.h"

namespace vxmex::morph::detail {

inline int floor_log2(index_t v) {
  int p = 0;
  while ((index_t(2) << p) <= v) ++p;
  return p;
}

struct Windows {
  double *lev[64];
  int built;  // levels 0 .. built - 1 hold data for the current row
  index_t nx, pad;
};

// Doubles of scratch for the levels of a padded row of nx, windows up to len.
inline std::size_t windows_doubles(index_t nx, index_t pad, index_t len) {
  return std::size_t(floor_log2(len) + 1) * std::size_t(nx + 2 * pad);
}

// Lays the levels out in mem; returns the first double after them.
inline double *windows_init(Windows &w, double *mem, index_t nx, index_t pad, index_t len) {
  const int levels = floor_log2(len) + 1;
  for (int t = 0; t < levels; ++t) w.lev[t] = mem + pad + std::size_t(t) * std::size_t(nx + 2 * pad);
  w.nx = nx;
  w.pad = pad;
  w.built = 0;
  return mem + std::size_t(levels) * std::size_t(nx + 2 * pad);
}

// Pads lev[0], which the caller has just filled with a row.
template <class Op>
void fill_pad(Windows &w) {
  double *b = w.lev[0];
  for (index_t i = 1; i <= w.pad; ++i) b[-i] = b[w.nx - 1 + i] = Op::identity();
  w.built = 1;
}

// Makes row the current one.
template <class Op>
void load_row(Windows &w, const double *row) {
  std::memcpy(w.lev[0], row, sizeof(double) * std::size_t(w.nx));
  fill_pad<Op>(w);
}

template <class Op>
void build_levels(Windows &w, int top, Isa isa) {
  for (int t = w.built; t <= top; ++t) {
    const index_t half = index_t(1) << (t - 1);
    const double *src[2] = {w.lev[t - 1] - w.pad, w.lev[t - 1] - w.pad + half};
    extreme_rows<Op>(w.lev[t] - w.pad, src, 2, w.nx + 2 * w.pad - 2 * half + 1, isa);
  }
  if (top + 1 > w.built) w.built = top + 1;
}

// dst[i] = extreme of the current row over [i + a, i + b], i in [0, nx).
template <class Op>
void window_into(double *dst, Windows &w, index_t a, index_t b, Isa isa) {
  const int p = floor_log2(b - a + 1);
  build_levels<Op>(w, p, isa);
  const double *src[2] = {w.lev[p] + a, w.lev[p] + b - (index_t(1) << p) + 1};
  extreme_rows<Op>(dst, src, src[0] == src[1] ? 1 : 2, w.nx, isa);
}

}  // namespace vxmex::morph::detail

#endif
