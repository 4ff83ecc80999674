// Windows along a row: dst[i] = extreme of row[i + a .. i + b], by doubling.
//
// lev[0] is the row with identity padding on either side, valid on
// [-pad, nx + pad); lev[t][i] is the extreme of lev[0][i .. i + 2^t), valid
// on [-pad, nx + pad - 2^t].  A window of length L with 2^p <= L < 2^(p+1)
// is the extreme of two level-p values.  Levels are built on demand, two
// at a time from four sources where they can be (level t + 2 from level t
// at offsets 0, 2^t, 2 * 2^t, 3 * 2^t), so a row costs about p / 2 + 1
// passes; they are built once per row and shared by every window of it.
#ifndef VXMEX_MORPH_WINDOWS_H
#define VXMEX_MORPH_WINDOWS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "row_extremes.h"
#include "scratch.h"

namespace vxmex::morph::detail {

inline int floor_log2(index_t v) {
  int p = 0;
  while ((index_t(2) << p) <= v) ++p;
  return p;
}

template <class T>
struct Windows {
  T *lev[64];
  std::uint64_t built;   // bit t: level t holds data for the current row
  std::uint64_t wanted;  // bit t: level t will be asked for (not skipped)
  index_t nx, pad;
};

// Items of scratch for the levels of a padded row of nx, windows up to len.
inline std::size_t windows_items(index_t nx, index_t pad, index_t len) {
  return sat_mul(std::size_t(floor_log2(len) + 1), std::size_t(nx + 2 * pad));
}

// Lays the levels out in mem; returns the first item after them.
template <class T>
T *windows_init(Windows<T> &w, T *mem, index_t nx, index_t pad, index_t len) {
  const int levels = floor_log2(len) + 1;
  for (int t = 0; t < levels; ++t) w.lev[t] = mem + pad + std::size_t(t) * std::size_t(nx + 2 * pad);
  w.nx = nx;
  w.pad = pad;
  w.built = 0;
  w.wanted = 0;
  return mem + std::size_t(levels) * std::size_t(nx + 2 * pad);
}

// Fills the pad of the row of nx at b on either side with the identity.
template <class Op, class T>
void pad_row(T *b, index_t nx, index_t pad) {
  for (index_t i = 1; i <= pad; ++i) b[-i] = b[nx - 1 + i] = Op::identity();
}

// Pads lev[0], which the caller has just filled with a row.
template <class Op, class T>
void fill_pad(Windows<T> &w) {
  pad_row<Op>(w.lev[0], w.nx, w.pad);
  w.built = 1;  // level 0 only
}

// Makes row the current one.
template <class Op, class T>
void load_row(Windows<T> &w, const T *row) {
  std::memcpy(w.lev[0], row, sizeof(T) * std::size_t(w.nx));
  fill_pad<Op>(w);
}

// Builds level p from the highest level below it that is built, skipping
// a level on the way unless it is wanted.
template <class Op, class T>
void build_level(Windows<T> &w, int p) {
  while (!(w.built >> p & 1)) {
    int q = p - 1;
    while (!(w.built >> q & 1)) --q;
    const bool skip = p - q >= 2 && !(w.wanted >> (q + 1) & 1);
    const int t = skip ? q + 2 : q + 1, ns = skip ? 4 : 2;
    const index_t h = index_t(1) << q;
    const T *src[4];
    for (int s = 0; s < ns; ++s) src[s] = w.lev[q] - w.pad + s * h;
    // Level t is valid on [-pad, nx + pad - 2^t].
    extreme_rows<Op>(w.lev[t] - w.pad, src, ns, w.nx + 2 * w.pad - (index_t(1) << t) + 1);
    w.built |= std::uint64_t(1) << t;
  }
}

// Items of box_window's tmp: two levels of n + len, each aligned to 32
// bytes.
template <class T>
std::size_t box_window_items(index_t n, index_t len) {
  return sat_add(sat_mul(2, sat_add(std::size_t(n), std::size_t(len))), 64 / sizeof(T));
}

// p rounded up to 32 bytes, so that vector stores do not straddle lines.
template <class T>
T *align32(T *p) {
  const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
  return p + (((a + 31) & ~std::uintptr_t(31)) - a) / sizeof(T);
}

// dst[i] = extreme of src[i .. i + len), i in [0, n), for one window
// length: levels of 4 times the length of the one below, up to the first
// from which at most eight values cover a window, then the window from
// that level; about log4(len) passes, where the doubling levels take
// log2(len) / 2 + 1 (two passes for 15 instead of three).  Eight final
// terms rather than four save a pass for lengths 17 to 32 and 65 to 128
// (measured on 4096^2, one thread: 31 x 31 and 101 x 101 5 to 7 % faster,
// 63 x 63 alike).  tmp holds box_window_items<T>(n, len).
template <class Op, class T>
void box_window(T *dst, const T *src, index_t len, index_t n, T *tmp) {
  index_t h[64];  // the levels' lengths
  int levels = 0;
  // Up while more than eight values of the level would cover a window.
  for (index_t t = 1; (len + t - 1) / t > 8;) h[levels++] = t *= 4;
  const index_t top = levels ? h[levels - 1] : 1;
  T *buf[2] = {align32(tmp), nullptr};
  buf[1] = align32(buf[0] + n + len);
  const T *cur = src;
  index_t below = 1;
  for (int l = 0; l < levels; below = h[l], ++l) {
    // Level h[l] on the positions that the levels above it read.
    const T *s[4] = {cur, cur + below, cur + 2 * below, cur + 3 * below};
    extreme_rows<Op>(buf[l & 1], s, 4, n + len - h[l]);
    cur = buf[l & 1];
  }
  const int ns = int((len + top - 1) / top);
  const T *s[8];
  for (int t = 0; t < ns; ++t) s[t] = cur + (t + 1 < ns ? t * top : len - top);
  extreme_rows<Op>(dst, s, ns, n);
}

// dst[i] = extreme of the current row over [i + a, i + b], i in [0, nx).
template <class Op, class T>
void window_into(T *dst, Windows<T> &w, index_t a, index_t b) {
  const int p = floor_log2(b - a + 1);
  build_level<Op>(w, p);
  const T *src[2] = {w.lev[p] + a, w.lev[p] + b - (index_t(1) << p) + 1};
  extreme_rows<Op>(dst, src, src[0] == src[1] ? 1 : 2, w.nx);
}

}  // namespace vxmex::morph::detail

#endif
