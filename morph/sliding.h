// Sliding extremes at a constant cost per item whatever the window length
// (van Herk / Gil-Werman).
//
// The items are n rows of len values (image rows, planes, or tiles of
// planes); for j = j0, j0 + 1, ... in turn the window j is the extreme of
// items [j + a, j + b] clipped to [0, n), with a <= 0 <= b.  Cut the item
// axis into blocks of L = b - a + 1 starting at j0 + a: window j is a
// suffix of the block that holds j + a and a prefix of the next one.  The
// suffix extremes of a block are computed when the windows reach it (one
// row step per item, from the block's end down), the prefix extreme runs
// along with the window's end (one row step per item), and each window is
// one step over the two, in the same pass as the prefix's: three row steps
// per item in two passes, where the direct extreme takes L - 1.  Items
// outside [0, n) are left out rather than padded, which is exact for any
// set of values.
#ifndef VXMEX_MORPH_SLIDING_H
#define VXMEX_MORPH_SLIDING_H

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "row_extremes.h"

namespace vxmex::morph::detail {

template <class Op>
class Sliding {
 public:
  using T = typename Op::value;
  // Scratch (values) for windows of L items of len values.
  static std::size_t scratch_items(index_t L, index_t len) {
    return std::size_t(L + 1) * std::size_t(len);
  }

  Sliding(T *mem, index_t n, index_t a, index_t b, index_t len, index_t j0 = 0)
      : n_(n), a_(a), b_(b), L_(b - a + 1), len_(len), j0_(j0), prefix_mem_(mem),
        suffix_mem_(mem + len) {}

  // Moves to window j; called for j = j0, j0 + 1, ... in turn.
  void advance(index_t j) {
    const index_t e = j + b_, r = j - j0_;
    if (r == 0) {
      prefix_ = Prefix::first;
    } else if ((r + b_ - a_) % L_ == 0) {  // e starts a block
      prefix_ = e < n_ ? Prefix::restart : Prefix::empty;
    } else if (e < n_) {
      prefix_ = Prefix::extend;
    } else if (prefix_ != Prefix::empty) {
      prefix_ = Prefix::keep;
    }
    e_ = e < n_ ? e : n_ - 1;
    new_block_ = r % L_ == 0;  // j + a starts a block
    if (new_block_) {
      blk_ = j + a_;
      lo_ = blk_ > 0 ? blk_ : 0;
    }
    start_ = j + a_ > lo_ ? j + a_ : lo_;
  }

  // Where item y may be kept instead of elsewhere, for item(y) to return:
  // the slot of the state that its block's suffix takes, which holds
  // nothing still needed once window y - b - 1 has been written (so item
  // y goes in after that window and before window y - b).
  T *slot(index_t y) const {
    return suffix_mem_ + std::size_t((y - j0_ - a_) % L_) * std::size_t(len_);
  }

  // Writes window j over [off, off + count) of every item to dst[0 ..
  // count), stored as store says; item(y) is the start of item y.  Reads
  // items up to min(j + b, n - 1).  Applied to every part of the items
  // once per j.
  template <class Item>
  void apply(Item item, index_t off, index_t count, T *dst, Store store = Store::cached) const {
    T *prefix = prefix_mem_ + off;
    switch (prefix_) {
      case Prefix::first:  // items [max(j0 + a, 0), min(j0 + b, n - 1)]
        std::memcpy(prefix, item(lo_) + off, sizeof(T) * std::size_t(count));
        for (index_t y = lo_ + 1; y <= e_; ++y) take<Op>(prefix, prefix, item(y) + off, count);
        break;
      case Prefix::restart:
        std::memcpy(prefix, item(e_) + off, sizeof(T) * std::size_t(count));
        break;
      default:
        break;
    }
    if (new_block_) {  // the block's suffixes, from its end down
      if (suffix(e_) != item(e_))
        std::memcpy(suffix(e_) + off, item(e_) + off, sizeof(T) * std::size_t(count));
      // A stretch at a time, so that each suffix is still in the cache
      // when the next one reads it.
      for (index_t c = off; c < off + count; c += kStretch) {
        const index_t m = std::min(kStretch, off + count - c);
        for (index_t y = e_ - 1; y >= lo_; --y)
          take<Op>(suffix(y) + c, item(y) + c, suffix(y + 1) + c, m);
      }
    }
    const T *s = suffix(start_) + off;
    if (prefix_ == Prefix::extend)
      extend_and_take<Op>(dst, s, prefix, item(e_) + off, count, store);
    else
      take<Op>(dst, s, prefix_ == Prefix::empty ? nullptr : prefix, count, store);
  }

  // Windows j .. j + 3 over all len values of every item, into dst[0 ..
  // 3], as advance and apply for each of them in turn would write them,
  // but in one pass (extend4_avx, on AVX paths), where each of the four
  // extends the prefix and none starts a block; false, with nothing done,
  // otherwise.
  template <class Item>
  bool apply4(index_t j, Item item, T *const dst[4]) {
#if VXMEX_HAVE_AVX
    if constexpr (Op::rows == Isa::avx) {
      Sliding next = *this;
      const T *s[4], *x[4];
      for (int q = 0; q < 4; ++q) {
        next.advance(j + q);
        if (next.prefix_ != Prefix::extend || next.new_block_) return false;
        s[q] = next.suffix(next.start_);
        x[q] = item(next.e_);
      }
      extend4_avx<Op>(dst, s, prefix_mem_, x, len_);
      *this = next;
      return true;
    }
#endif
    (void)j, (void)item, (void)dst;
    return false;
  }

 private:
  // What window j does to the prefix extreme (of the items from the start
  // of the window end's block to the end).
  enum class Prefix { first, restart, extend, keep, empty };
  // Values of a stretch of the suffixes (8 KiB): two of them well inside L1.
  static constexpr index_t kStretch = index_t(8192 / sizeof(T));

  T *suffix(index_t y) const {
    return suffix_mem_ + std::size_t(y - blk_) * std::size_t(len_);
  }

  index_t n_, a_, b_, L_, len_, j0_;
  T *prefix_mem_;
  T *suffix_mem_;  // L items: suffix(y) is the extreme from y to its block's end
  Prefix prefix_ = Prefix::empty;
  bool new_block_ = false;
  index_t e_ = 0;      // the window's last item inside [0, n)
  index_t blk_ = 0;    // the first item of the current block
  index_t lo_ = 0;     // the first item of the current block inside [0, n)
  index_t start_ = 0;  // the window's first item inside [0, n)
};

}  // namespace vxmex::morph::detail

#endif
