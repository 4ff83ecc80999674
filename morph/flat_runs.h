// Flat kernels that are not boxes (a ball, a cross): B cut into runs along
// the first axis.  Each distinct run [a, b] is a window (windows.h).
//
// By planes: kernel planes with the same runs share a plane shape; each
// input plane's 2-D extreme over every shape is computed once (one window
// row per run of the shape) and kept in a ring of kernel-depth planes, and
// each output row is the extreme of one such row per kernel plane.  For the
// radius-3 ball that is about 25 row steps per voxel.  Scratch: ky x kinds
// window rows, the window levels, kz x shapes planes.
//
// By rows, for planes too large for the rings of every worker: for each
// input row the windows its kernel plane needs are computed once per
// output plane and kept in a ring of ky rows per kernel plane, and each
// output row is the extreme of one window row per run of B (about 67 row
// steps per voxel for the ball).  Scratch: ky x kz x kinds rows and the
// window levels.
//
// Either computes a part of the output (parts.h): by planes best a block of
// rows of every plane, whose plane ring then holds just those rows, and by
// rows best a block of planes (of rows where the planes are too few).
#ifndef VXMEX_MORPH_FLAT_RUNS_H
#define VXMEX_MORPH_FLAT_RUNS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "../kernel/simd.h"
#include "../kernel/types.h"
#include "flat_kernel.h"
#include "parts.h"
#include "row_extremes.h"
#include "scratch.h"
#include "windows.h"

namespace vxmex::morph::detail {

template <class Op>
struct FlatRuns {
  using T = typename Op::value;
  enum { kMaxSide = 64, kMaxKinds = 64, kMaxRuns = 1024 };
  enum { kEmpty = -1, kPoint = -2 };  // plane shapes that need no scratch

  struct Plan {
    index_t a[kMaxKinds], b[kMaxKinds];  // the distinct runs
    int kinds;
    std::uint64_t needed[kMaxSide];  // kinds, other than [0, 0], per kernel plane
    std::int16_t first[kMaxSide * kMaxSide], count[kMaxSide * kMaxSide];  // per (m, n)
    std::uint8_t kind[kMaxRuns];
    int runs;
    index_t longest, pad, ay, by, az, bz;
    std::uint64_t levels;  // the window levels the kinds ask for
    // Plane shapes: per kernel plane its shape, kEmpty, or kPoint (one
    // voxel, in row point_m); shape_n[s] is a plane of shape s.
    int shape_of[kMaxSide], point_m[kMaxSide], shapes;
    index_t shape_n[kMaxSide];
    std::uint64_t needed_all;
  };

  // The runs of B in kernel row (m, n), clipped to [-(nx - 1), nx - 1];
  // false when the kernel has more kinds or runs than a plan holds.
  static bool collect_runs(const double *ker, Triple kd, index_t nx, index_t m, index_t n,
                           Plan *p) {
    const index_t cx = kd.nx / 2, cy = kd.ny / 2, cz = kd.nz / 2;
    auto in_b = [&](index_t x) {
      return weight_as<T>(ker[x + kd.nx * (m + kd.ny * n)]) != 0 || (x == cx && m == cy && n == cz);
    };
    const index_t c = m + kd.ny * n;
    p->first[c] = static_cast<std::int16_t>(p->runs);
    for (index_t l = 0; l < kd.nx;) {
      if (!in_b(l)) {
        ++l;
        continue;
      }
      index_t e = l;
      while (e + 1 < kd.nx && in_b(e + 1)) ++e;
      const index_t a = std::max(l - cx, 1 - nx), b = std::min(e - cx, nx - 1);
      l = e + 1;
      if (a > b) continue;  // reaches no voxel of a row
      int t = 0;
      while (t < p->kinds && !(p->a[t] == a && p->b[t] == b)) ++t;
      if (t == p->kinds) {
        if (p->kinds == kMaxKinds) return false;
        p->a[t] = a;
        p->b[t] = b;
        ++p->kinds;
      }
      if (p->runs == kMaxRuns) return false;
      p->kind[p->runs++] = static_cast<std::uint8_t>(t);
      if (a != 0 || b != 0) p->needed[n] |= std::uint64_t(1) << t;
      p->longest = std::max(p->longest, b - a + 1);
    }
    p->count[c] = static_cast<std::int16_t>(p->runs - p->first[c]);
    return true;
  }

  static bool same_runs(const Plan &p, Triple kd, index_t n0, index_t n1) {
    for (index_t m = 0; m < kd.ny; ++m) {
      const index_t c0 = m + kd.ny * n0, c1 = m + kd.ny * n1;
      if (p.count[c0] != p.count[c1]) return false;
      for (int q = 0; q < p.count[c1]; ++q)
        if (p.kind[p.first[c0] + q] != p.kind[p.first[c1] + q]) return false;
    }
    return true;
  }

  // Kernel planes with the same runs share one plane shape.
  static void assign_shapes(Triple kd, Plan *p) {
    p->shapes = 0;
    p->needed_all = 0;
    for (index_t n = 0; n < kd.nz; ++n) {
      p->needed_all |= p->needed[n];
      int runs = 0, only = -1;
      for (index_t m = 0; m < kd.ny; ++m) {
        runs += p->count[m + kd.ny * n];
        if (p->count[m + kd.ny * n] > 0) only = int(m);
      }
      if (runs == 0) {
        p->shape_of[n] = kEmpty;
      } else if (runs == 1 && p->needed[n] == 0) {  // one voxel: the image row itself
        p->shape_of[n] = kPoint;
        p->point_m[n] = only;
      } else {
        int s = 0;
        while (s < p->shapes && !same_runs(*p, kd, p->shape_n[s], n)) ++s;
        if (s == p->shapes) p->shape_n[p->shapes++] = n;
        p->shape_of[n] = s;
      }
    }
  }

  // False when the kernel is too large or too irregular for this path.
  static bool plan(const double *ker, Triple kd, Triple d, const Box &bx, Plan *p) {
    if (kd.nx > kMaxSide || kd.ny > kMaxSide || kd.nz > kMaxSide) return false;
    p->kinds = 0;
    p->runs = 0;
    p->longest = 1;
    for (index_t n = 0; n < kd.nz; ++n) {
      p->needed[n] = 0;
      for (index_t m = 0; m < kd.ny; ++m)
        if (!collect_runs(ker, kd, d.nx, m, n, p)) return false;
    }
    p->pad = box_pad(bx);
    p->levels = 0;
    for (int t = 0; t < p->kinds; ++t) p->levels |= std::uint64_t(1) << floor_log2(p->b[t] - p->a[t] + 1);
    p->ay = bx.ay;
    p->by = bx.by;
    p->az = bx.az;
    p->bz = bx.bz;
    assign_shapes(kd, p);
    return true;
  }

  // rows: the rows of a plane that a part holds.
  static std::size_t plane_ring_items(Triple d, Triple kd, const Plan &p, index_t rows) {
    if (kd.nz == 1) return 0;
    return sat_mul(sat_mul(std::size_t(kd.nz) * std::size_t(p.shapes), std::size_t(d.nx)),
                   std::size_t(rows));
  }
  static std::size_t scratch_items_planes(Triple d, Triple kd, const Plan &p, index_t rows) {
    return sat_add(sat_add(sat_mul(std::size_t(kd.ny) * std::size_t(p.kinds), std::size_t(d.nx)),
                           windows_items(d.nx, p.pad, p.longest)),
                   plane_ring_items(d, kd, p, rows));
  }
  static std::size_t scratch_items_rows(Triple d, Triple kd, const Plan &p) {
    return sat_add(sat_mul(std::size_t(kd.ny) * std::size_t(kd.nz) * std::size_t(p.kinds),
                           std::size_t(d.nx)),
                   windows_items(d.nx, p.pad, p.longest));
  }

  // The windows of every kind in needed over one image row, into slot(t).
  template <class Slot>
  static void fill_windows(Windows<T> &w, const T *row, std::uint64_t needed, const Plan &p,
                           Slot slot) {
    load_row<Op>(w, row);
    for (int t = 0; t < p.kinds; ++t)
      if (needed >> t & 1) window_into<Op>(slot(t), w, p.a[t], p.b[t]);
  }

  // Appends to src the rows that the runs of kernel plane n give output row
  // j: the image row itself for the run [0, 0], else the run's window row.
  template <class ImageRow, class Slot>
  static void gather(const Plan &p, Triple kd, index_t ny, index_t n, index_t j,
                     ImageRow image_row, Slot slot, const T **src, int &ns) {
    const index_t ky = kd.ny, cy = kd.ny / 2;
    const index_t m0 = std::max<index_t>(0, cy - j), m1 = std::min(ky, ny + cy - j);
    for (index_t m = m0; m < m1; ++m) {
      const index_t y = j + m - cy, c = m + ky * n;
      for (int r = p.first[c]; r < p.first[c] + p.count[c]; ++r) {
        const int t = p.kind[r];
        src[ns++] = (p.a[t] == 0 && p.b[t] == 0) ? image_row(y) : slot(y, t);
      }
    }
  }

  // The first and last image rows and the first plane that a part reads.
  static Scan<Op> scan_of(const T *img, Triple d, const Plan &p, const Part &part) {
    return Scan<Op>(img, d, clamp(part.j0 + p.ay, 0, d.ny - 1),
                    clamp(part.j1 - 1 + p.by, 0, d.ny - 1), clamp(part.k0 + p.az, 0, d.nz - 1));
  }

  // By planes; false (output partly written) when the image holds NaN or -0.
  static bool run_planes(const T *img, Triple d, Triple kd, const Plan &p, T *out, T *mem,
                         const Part &part) {
    const index_t nx = d.nx, ny = d.ny, ky = kd.ny, kz = kd.nz, cy = kd.ny / 2, cz = kd.nz / 2;
    const std::size_t row = std::size_t(nx), plane = row * std::size_t(ny);
    const std::size_t held = row * std::size_t(part.j1 - part.j0);  // a plane of the ring
    T *wring = mem;  // ky rows x kinds of windows of the current input plane
    auto wslot = [&](index_t y, int t) {
      return wring + (std::size_t(y % ky) * std::size_t(p.kinds) + std::size_t(t)) * row;
    };
    Windows<T> w;
    T *pring = windows_init(w, mem + std::size_t(ky) * std::size_t(p.kinds) * row, nx, p.pad,
                                 p.longest);
    w.wanted = p.levels;
    // Row j of the extreme of plane z over shape s.  Without a ring (a 2-D
    // kernel) the plane extremes are the output.
    auto prow = [&](index_t z, int s, index_t j) {
      return kz == 1 ? out + plane * std::size_t(z) + row * std::size_t(j)
                     : pring + (std::size_t(z % kz) * std::size_t(p.shapes) + std::size_t(s)) * held +
                           row * std::size_t(j - part.j0);
    };
    Scan<Op> scan = scan_of(img, d, p, part);
    const T *src[kMaxRuns];
    Pace pace(part.stop);
    // The 2-D extremes of input plane z over every shape, on the part's rows.
    auto plane_extremes = [&](index_t z) -> bool {
      const T *iplane = img + plane * std::size_t(z);
      auto image_row = [&](index_t y) { return iplane + row * std::size_t(y); };
      index_t next = scan.ylo;
      for (index_t j = part.j0; j < part.j1; ++j) {
        if (pace(nx * (p.runs + 8))) return false;
        for (const index_t yhi = clamp(j + p.by, 0, ny - 1); next <= yhi; ++next) {
          if (!scan.upto(next, z)) return false;
          if (p.needed_all != 0)
            fill_windows(w, image_row(next), p.needed_all, p,
                         [&](int t) { return wslot(next, t); });
        }
        for (int s = 0; s < p.shapes; ++s) {
          int ns = 0;
          gather(p, kd, ny, p.shape_n[s], j, image_row, wslot, src, ns);
          T *dst = prow(z, s, j);
          if (ns == 0)
            std::fill(dst, dst + nx, Op::identity());
          else
            extreme_rows<Op>(dst, src, ns, nx);
        }
      }
      return true;
    };
    if (kz == 1 && p.shapes > 0) {  // every plane on its own
      for (index_t z = part.k0; z < part.k1; ++z)
        if (!plane_extremes(z)) return false;
      return true;
    }
    index_t znext = clamp(part.k0 + p.az, 0, d.nz - 1);  // next plane into the ring
    for (index_t k = part.k0; k < part.k1; ++k) {
      for (const index_t zhi = std::min(k + p.bz, d.nz - 1); znext <= zhi; ++znext)
        if (!plane_extremes(znext)) return false;
      const index_t n0 = std::max<index_t>(0, cz - k), n1 = std::min(kz, d.nz + cz - k);
      for (index_t j = part.j0; j < part.j1; ++j) {
        int ns = 0;
        for (index_t n = n0; n < n1; ++n) {
          const index_t z = k + n - cz;
          const int s = p.shape_of[n];
          if (s == kEmpty) continue;
          if (s == kPoint) {
            const index_t y = j + p.point_m[n] - cy;
            if (y >= 0 && y < ny) src[ns++] = img + nx * (y + ny * z);
            continue;
          }
          src[ns++] = prow(z, s, j);
        }
        extreme_rows<Op>(out + nx * (j + ny * k), src, ns, nx);
      }
    }
    return true;
  }

  // By rows; false (output partly written) when the image holds NaN or -0.
  static bool run_rows(const T *img, Triple d, Triple kd, const Plan &p, T *out, T *mem,
                       const Part &part) {
    const index_t nx = d.nx, ky = kd.ny, cz = kd.nz / 2;
    auto slot = [&](index_t y, index_t n, int t) {
      return mem + ((std::size_t((y % ky) * kd.nz + n) * std::size_t(p.kinds)) + std::size_t(t)) *
                       std::size_t(nx);
    };
    Windows<T> w;
    windows_init(w, mem + std::size_t(ky) * std::size_t(kd.nz) * std::size_t(p.kinds) * std::size_t(nx),
                 nx, p.pad, p.longest);
    w.wanted = p.levels;
    Scan<Op> scan = scan_of(img, d, p, part);
    const T *src[kMaxRuns];
    Pace pace(part.stop);
    for (index_t k = part.k0; k < part.k1; ++k) {
      const index_t n0 = std::max<index_t>(0, cz - k), n1 = std::min(kd.nz, d.nz + cz - k);
      const index_t zscan = clamp(k + p.bz, 0, d.nz - 1);
      index_t next = scan.ylo;  // next input row whose windows go into the ring
      for (index_t j = part.j0; j < part.j1; ++j) {
        if (pace(nx * (p.runs + 8))) return false;
        for (const index_t yhi = clamp(j + p.by, 0, d.ny - 1); next <= yhi; ++next) {
          if (!scan.upto(next, zscan)) return false;
          for (index_t n = n0; n < n1; ++n)
            if (p.needed[n] != 0)
              fill_windows(w, img + nx * (next + d.ny * (k + n - cz)), p.needed[n], p,
                           [&](int t) { return slot(next, n, t); });
        }
        int ns = 0;
        for (index_t n = n0; n < n1; ++n) {
          const index_t z = k + n - cz;
          gather(p, kd, d.ny, n, j, [&](index_t y) { return img + nx * (y + d.ny * z); },
                 [&](index_t y, int t) { return slot(y, n, t); }, src, ns);
        }
        extreme_rows<Op>(out + nx * (j + d.ny * k), src, ns, nx);
      }
    }
    return true;
  }
};

}  // namespace vxmex::morph::detail

#endif
