// The windows of a flat box along the first axis, row after row.
//
// Each row goes into row(), padded on either side with the identity, and
// put(dst) writes its windows, the extreme of row[i + ax .. i + bx], into
// dst.  A short side (at most kShortSide) takes the doubling levels
// (windows.h), log2(lx) / 2 + 1 passes; a long one box_window, levels of
// four (two passes instead of three for 15; measured on 256^3: 15^3 by
// bands 4 to 8 % faster, 31 x 31 on rows of 256 3 %, alike on 4096^2), or
// on AVX paths of doubles four rows at a time (four_rows.h; measured on
// 4096^2, one thread: 31 x 31, 101 x 101 and 31 x 1 11 to 16 % faster,
// 15 x 15 5 to 8 %, 9 x 9 2 to 10 %; 15^3 on 256^3 alike): then put()
// holds the rows until four are in, and finish(), which the caller calls
// after its last row, writes what is held.
#ifndef VXMEX_MORPH_FIRST_AXIS_H
#define VXMEX_MORPH_FIRST_AXIS_H

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "flat_kernel.h"
#include "four_rows.h"
#include "row_extremes.h"
#include "scratch.h"
#include "windows.h"

namespace vxmex::morph::detail {

// Longest side of a box that takes the direct extreme (the doubling
// levels along the first axis); longer sides slide (measured on cubes on
// 256^3: the direct extreme is faster up to 8, sliding from 9 on).
constexpr index_t kShortSide = 8;

inline bool long_side(index_t lo, index_t hi) { return hi - lo + 1 > kShortSide; }

template <class Op>
class FirstAxis {
 public:
  using T = typename Op::value;

  // Items of mem: the doubling levels of a row, or four padded rows and
  // the windows' tmp.
  static std::size_t items(index_t nx, const Box &bx) {
    const index_t lx = bx.bx - bx.ax + 1, pad = box_pad(bx);
    if (!long_side(bx.ax, bx.bx)) return windows_items(nx, pad, lx);
    std::size_t tmp = box_window_items<T>(nx, lx);
    if constexpr (kByFour) tmp = std::max(tmp, box_window4_items(nx, lx));
    return sat_add(sat_mul(4, windows_items(nx, pad, 1)), tmp);
  }
  // store: how the four rows at a time are stored (row_extremes.h).
  FirstAxis(T *mem, index_t nx, const Box &bx, Store store = Store::cached)
      : bx_(bx), long_(long_side(bx.ax, bx.bx)), store_(store) {
    T *end = windows_init(w_, mem, nx, box_pad(bx), long_ ? 1 : bx.bx - bx.ax + 1);
    rows_[0] = w_.lev[0];
    tmp_ = end;
    if (!long_) return;
    for (int r = 1; r < 4; ++r) rows_[r] = rows_[r - 1] + (nx + 2 * w_.pad);
    tmp_ = rows_[3] + nx + w_.pad;
  }
  T *row() const { return rows_[held_]; }
  // Whether the next four rows may come in at once, into rows().
  bool four_free() const { return by_four() && held_ == 0; }
  T *const *rows() const { return rows_; }
  void put(T *dst) {
    if (!long_) {
      fill_pad<Op>(w_);
      window_into<Op>(dst, w_, bx_.ax, bx_.bx);
      return;
    }
    pad_row<Op>(rows_[held_], w_.nx, w_.pad);
    dst_[held_++] = dst;
    if (!by_four() || held_ == 4) finish();
  }
  void finish() {
    const index_t lx = bx_.bx - bx_.ax + 1;
#if VXMEX_HAVE_AVX
    if constexpr (kByFour) {
      if (held_ == 4) {
        const T *src[4] = {rows_[0] + bx_.ax, rows_[1] + bx_.ax, rows_[2] + bx_.ax,
                           rows_[3] + bx_.ax};
        box_window4<Op>(dst_, src, lx, w_.nx, tmp_, store_);
        held_ = 0;
      }
    }
#endif
    for (int r = 0; r < held_; ++r) box_window<Op>(dst_[r], rows_[r] + bx_.ax, lx, w_.nx, tmp_);
    held_ = 0;
  }

 private:
  static constexpr bool kByFour = Op::isa == Isa::avx && std::is_same<T, double>::value;
  bool by_four() const { return kByFour && long_; }

  Windows<T> w_;
  Box bx_;
  bool long_;
  Store store_;
  T *rows_[4];
  T *dst_[4];
  T *tmp_;
  int held_ = 0;
};

}  // namespace vxmex::morph::detail

#endif
