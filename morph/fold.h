// The general path: any weights, any image, exactly the per-voxel fold.
//
// Every output voxel is the fold of its own value and then w * image[q] for
// every kernel element (l, m, n), l outermost and n innermost, skipping
// zero weights and neighbours outside the image.  Voxels are independent,
// so the loops are interchanged: for each image row, the applied elements
// whose rows lie inside the image are gathered in kernel order (in chunks
// of kChunk); the voxels whose every element of the chunk falls inside the
// row are folded in register tiles, the few border voxels one by one.
// Cost: voxels x applied elements, one multiply and one step each.
//
// Rows whose length (or planes whose size) is a multiple of a large power
// of two lie at addresses that map to the same few cache sets, so a kernel
// that reads many rows at once keeps evicting them: then the rows are
// copied, as the pass reaches them, into a ring of rows with a stride that
// spreads them over the sets, and the output rows are taken in tiles that
// reuse the ring's rows (RingRows).  Without that scratch the rows are read
// in place, with the same result.  (When weight and neighbour are both
// NaN, x86 gives the product the weight's payload; products are formed as
// w * x throughout.)  A float image takes each weight rounded to float
// (weight_as, steps.h) and forms the products in float.
//
// On several threads each worker (parts.h) has a ring of its own, or
// reads in place when the rings cannot be had.
#ifndef VXMEX_MORPH_FOLD_H
#define VXMEX_MORPH_FOLD_H

#include <cstddef>
#include <cstring>

#include "../kernel/allocator.h"
#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "parts.h"
#include "row_extremes.h"
#include "scratch.h"

namespace vxmex::morph {

// Linear index of (i, j, k), or -1 when a subscript lies outside d.
inline index_t index_l(index_t i, index_t j, index_t k, const Triple &d) {
  if (i < 0 || j < 0 || k < 0 || i >= d.nx || j >= d.ny || k >= d.nz) return -1;
  return i + d.nx * (j + d.ny * k);
}

namespace detail {

// Applied elements gathered for one image row: the neighbour row of each
// (shifted by its offset along the first axis), its shift and its weight.
template <class T>
struct ElementChunk {
  enum { kChunk = 256 };
  const T *src[kChunk];
  index_t dx[kChunk];
  T w[kChunk];
  int n = 0;
};

// Folds the chunk's elements, in order, into one output row of length nx.
template <class Op, class T>
void fold_chunk(T *out, index_t nx, const ElementChunk<T> &c) {
  // Voxels in [lo, hi) have every neighbour of the chunk inside the row.
  index_t lo = 0, hi = nx;
  for (int t = 0; t < c.n; ++t) {
    if (-c.dx[t] > lo) lo = -c.dx[t];
    if (nx - c.dx[t] < hi) hi = nx - c.dx[t];
  }
  if (lo > nx) lo = nx;
  if (hi < lo) hi = lo;
  for (index_t i = 0; i < nx; ++i) {
    if (i == lo) i = hi;  // the interior is done below
    if (i >= nx) break;
    T o = out[i];
    for (int t = 0; t < c.n; ++t) {
      const index_t ii = i + c.dx[t];
      if (ii >= 0 && ii < nx) o = Op::step(o, Op::product(c.w[t], c.src[t][i]));
    }
    out[i] = o;
  }
  fold_rows<Op>(out, c.src, c.w, c.n, lo, hi);
}

// Image rows where they lie, output rows in storage order.
template <class T>
struct ImageRows {
  const T *img;
  Triple d;
  const T *operator()(index_t y, index_t z) { return img + d.nx * (y + d.ny * z); }
  index_t tile_y() const { return d.ny; }
  index_t tile_z() const { return 1; }
};

// Image rows copied into a ring slot each, (y mod ry, z mod rz) with
// ry = min(ky + kTile - 1, ny), rz = min(kz + kTile - 1, nz): the rows that
// one output row reads have distinct slots.  Output rows go in tiles of
// kTile x kTile (second x third axis), whose rows all fit the ring, so an
// image row is copied about (1 + (ky - 1) / kTile) (1 + (kz - 1) / kTile)
// times, where storage order would copy it kz times.
template <class T>
class RingRows {
 public:
  // Rows of a multiple of 512 bytes or planes of a multiple of 4 KiB alias
  // in the caches; copying pays off from 16 rows per output row on
  // (measured on doubles: slower for 3 x 3 x 3 on 256^3, faster for 5 x 5
  // x 5 and 7 x 7 x 7).
  static constexpr index_t kMinRows = 16;
  static constexpr index_t kTile = 16;
  static bool wanted(Triple d, Triple kd) {
    const index_t read = (kd.ny < d.ny ? kd.ny : d.ny) * (kd.nz < d.nz ? kd.nz : d.nz);
    const index_t size = index_t(sizeof(T));
    return read >= kMinRows && ((d.nx * size) % 512 == 0 || (d.nx * d.ny * size) % 4096 == 0);
  }
  // A whole number of cache lines, and not a multiple of eight of them.
  static index_t stride(index_t nx) {
    const index_t line = index_t(64 / sizeof(T));
    const index_t s = (nx + line - 1) / line * line;
    return s % (8 * line) == 0 ? s + line : s;
  }
  // Rows, then a tag per slot and the slot offsets of every y and z.
  static std::size_t scratch_items(Triple d, Triple kd) {
    const std::size_t n = std::size_t(slots(d, kd));
    const std::size_t tags = sat_add(n, sat_add(std::size_t(d.ny), std::size_t(d.nz)));
    return sat_add(sat_mul(n, std::size_t(stride(d.nx))),
                   sat_mul(tags, sizeof(index_t)) / sizeof(T) + 1);
  }

  RingRows(T *mem, const T *img, Triple d, Triple kd)
      : img_(img), d_(d), stride_(stride(d.nx)), ring_(mem),
        tag_(reinterpret_cast<index_t *>(mem + std::size_t(slots(d, kd)) * std::size_t(stride_))) {
    const index_t ry = ring_y(d, kd), rz = ring_z(d, kd);
    slot_y_ = tag_ + ry * rz;
    slot_z_ = slot_y_ + d.ny;
    for (index_t s = 0; s < ry * rz; ++s) tag_[s] = -1;
    // The slot of (y, z) is slot_y_[y] + slot_z_[z]: it is asked for once
    // per element and output row, and a look-up divides nothing.
    for (index_t y = 0; y < d.ny; ++y) slot_y_[y] = y % ry;
    for (index_t z = 0; z < d.nz; ++z) slot_z_[z] = ry * (z % rz);
  }

  const T *operator()(index_t y, index_t z) {
    const index_t slot = slot_y_[y] + slot_z_[z], at = y + d_.ny * z;
    T *row = ring_ + std::size_t(slot) * std::size_t(stride_);
    if (tag_[slot] != at) {
      std::memcpy(row, img_ + d_.nx * at, sizeof(T) * std::size_t(d_.nx));
      tag_[slot] = at;
    }
    return row;
  }

  index_t tile_y() const { return kTile; }
  index_t tile_z() const { return kTile; }

 private:
  static index_t ring_y(Triple d, Triple kd) {
    return kd.ny + kTile - 1 < d.ny ? kd.ny + kTile - 1 : d.ny;
  }
  static index_t ring_z(Triple d, Triple kd) {
    return kd.nz + kTile - 1 < d.nz ? kd.nz + kTile - 1 : d.nz;
  }
  static index_t slots(Triple d, Triple kd) { return ring_y(d, kd) * ring_z(d, kd); }

  const T *img_;
  Triple d_;
  index_t stride_;
  T *ring_;
  index_t *tag_;     // the image row (y + ny * z) each slot holds, or -1
  index_t *slot_y_;  // y mod ry, for every y
  index_t *slot_z_;  // ry * (z mod rz), for every z
};

// Each output row of the part is copied from the image just before it is
// folded, so out may hold anything on entry.  rows(y, z) gives image row
// (y, z).
template <class Op, class Rows, class T = typename Op::value>
void fold_rows_of(const T *img, Triple d, const double *ker, Triple kd, T *out, Rows rows,
                  Part part) {
  const index_t cx = kd.nx / 2, cy = kd.ny / 2, cz = kd.nz / 2;
  // Shifts along the first axis that reach inside a row at all.
  const index_t l0 = cx - d.nx + 1 > 0 ? cx - d.nx + 1 : 0;
  const index_t l1 = cx + d.nx < kd.nx ? cx + d.nx : kd.nx;
  ElementChunk<T> c;
  Pace pace(part.stop);
  const index_t ty = rows.tile_y(), tz = rows.tile_z();
  for (index_t k0 = part.k0; k0 < part.k1; k0 += tz) {
    for (index_t j0 = part.j0; j0 < part.j1; j0 += ty) {
      for (index_t k = k0; k < k0 + tz && k < part.k1; ++k) {
        const index_t n0 = cz - k > 0 ? cz - k : 0;
        const index_t n1 = d.nz + cz - k < kd.nz ? d.nz + cz - k : kd.nz;
        for (index_t j = j0; j < j0 + ty && j < part.j1; ++j) {
          const index_t m0 = cy - j > 0 ? cy - j : 0;
          const index_t m1 = d.ny + cy - j < kd.ny ? d.ny + cy - j : kd.ny;
          if (pace(d.nx * (l1 - l0) * (m1 - m0) * (n1 - n0))) return;
          const index_t s0 = index_l(0, j, k, d);
          T *orow = out + s0;
          std::memcpy(orow, img + s0, sizeof(T) * std::size_t(d.nx));
          c.n = 0;
          for (index_t l = l0; l < l1; ++l)
            for (index_t m = m0; m < m1; ++m)
              for (index_t q = n0; q < n1; ++q) {
                // l, m, q lie inside kd
                const T w = weight_as<T>(ker[l + kd.nx * (m + kd.ny * q)]);
                if (w == 0) continue;
                c.dx[c.n] = l - cx;
                c.src[c.n] = rows(j + m - cy, k + q - cz) + (l - cx);
                c.w[c.n] = w;
                if (++c.n == ElementChunk<T>::kChunk) {
                  fold_chunk<Op>(orow, d.nx, c);
                  c.n = 0;
                }
              }
          if (c.n > 0) fold_chunk<Op>(orow, d.nx, c);
        }
      }
    }
  }
}

// Row steps per voxel of the fold: the applied elements that reach inside
// an image of extents d, and the copy.
inline index_t fold_steps(const double *ker, Triple kd, Triple d) {
  index_t n = 1;
  const index_t c[3] = {kd.nx / 2, kd.ny / 2, kd.nz / 2}, k[3] = {kd.nx, kd.ny, kd.nz},
                e[3] = {d.nx, d.ny, d.nz};
  index_t lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = c[a] - e[a] + 1 > 0 ? c[a] - e[a] + 1 : 0;
    hi[a] = c[a] + e[a] < k[a] ? c[a] + e[a] : k[a];
  }
  for (index_t q = lo[2]; q < hi[2]; ++q)
    for (index_t m = lo[1]; m < hi[1]; ++m)
      for (index_t l = lo[0]; l < hi[0]; ++l) n += ker[l + kd.nx * (m + kd.ny * q)] != 0;
  return n;
}

// False only when cancel was seen (polled between parts and, Pace, within
// them; the output is then partly written).
template <class Op, class T = typename Op::value>
bool fold(const T *img, Triple d, const double *ker, Triple kd, T *out, Allocator &alloc,
          int threads = 1, index_t min_work = kMinWorkPerThread, Cancel *cancel = nullptr) {
  // Parts of planes: each thread writes (and so maps, for a fresh result)
  // output of its own; parts of rows would share every page (measured 20 %
  // slower through the host for 3 x 3 x 3 on 256^3).
  const Split split =
      split_of(d, threads, fold_steps(ker, kd, d), false, kPartsPerWorker, min_work, cancel);
  const SlotScratch<T> ring(alloc, split.workers(),
                            RingRows<T>::wanted(d, kd) ? RingRows<T>::scratch_items(d, kd) : 0);
  return run_parts(split, d, ring, [&](Part part, T *mem) {
    if (mem)
      fold_rows_of<Op>(img, d, ker, kd, out, RingRows<T>(mem, img, d, kd), part);
    else
      fold_rows_of<Op>(img, d, ker, kd, out, ImageRows<T>{img, d}, part);
    return true;
  });
}

}  // namespace detail
}  // namespace vxmex::morph

#endif
