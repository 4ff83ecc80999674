// Weighted dilation and erosion of 2-D and 3-D images.
//
//   #include <vxmex/morph/morph.h>
//   vxmex::Status s = vxmex::morph::dilate(img, {nx, ny, nz}, ker, {kx, ky, kz}, out);
//   vxmex::Status s = vxmex::morph::erode(img, {nx, ny, nz}, ker, {kx, ky, kz}, out, opt);
//
// Every output voxel becomes the fold of its own value and then of
// w * neighbour for every kernel element with a non-zero weight whose
// neighbour lies inside the image, the first kernel subscript outermost and
// the third innermost.  Element (l, m, n) weights voxel (i + l - kx/2,
// j + m - ky/2, k + n - kz/2) (a correlation: the kernel is not mirrored).
// A fold step of dilation is o = (o > p) ? o : p, of erosion
// o = (o > p) ? p : o: NaN and signed zeros follow from that comparison,
// bit for bit.  A 2-D image or kernel has nz = 1 (kz = 1).
//
// template <class T>
// Status dilate(const T *image, Triple d, const double *kernel, Triple kd, T *out,
//               const Options &opt = Options());      // and erode, alike
//
// T: double or float with any weights; bool or uint8_t with a flat kernel
//   (every weight 0 or 1, -0 counting as 0), for which dilation is the
//   maximum and erosion the minimum of the voxel's own value and of its
//   neighbours under the weights of 1 (for bool: or, and).
// image: nx*ny*nz values in column-major order (i fastest), read only.
// kernel: kx*ky*kz weights in the same order, read only; any extents, 0
//   too (then out is a copy of the image).  Weights are doubles for every
//   T, as the MEX module and the Python binding take them: a float image
//   takes each weight rounded to float once (to nearest; beyond the
//   largest float, infinity) and forms each product in float, rounded
//   once, so that its result is the fold above computed in float on the
//   rounded kernel.  A weight that rounds to 0 takes no part.
// out: nx*ny*nz values, overlapping neither image nor kernel (every output
//   row is written while neighbouring image rows are still to be read);
//   whatever it holds on entry, it receives the result.
// opt: threads (0: thread_count()), allocator (null: the heap) and cancel.
//   Scratch comes from the allocator on the calling thread and is all
//   given back before return; a refused request only sends the pass down
//   the general path, or that path reading its rows in place, with the
//   same result, so memory never makes the call fail.  The result is the
//   same for every thread count and instruction set (kernel/simd.h:
//   VXMEX_SIMD).  The cancel is polled between chunks of work, on every
//   path and also on one thread.
//
// Status, checked in this order, nothing written on a refusal:
//   bad_extents      an extent is negative, or a count of values (or of
//                    their bytes) overflows
//   null_pointer     image, kernel or out is null while its count is not 0
//   overlap          out overlaps image or kernel
//   non_flat_kernel  bool or uint8_t with a weight other than 0 and 1
//   cancelled        opt.cancel was seen (out then partly written)
//   ok               otherwise
//
// vxmex::morph::index_l(i, j, k, d) (fold.h) is the linear index of voxel
// (i, j, k), or -1 outside d; detail::do_it (do_it.h) is the pass itself.
#ifndef VXMEX_MORPH_MORPH_H
#define VXMEX_MORPH_MORPH_H

#include <cstdint>
#include <type_traits>

#include "../kernel/options.h"
#include "../kernel/status.h"
#include "../kernel/types.h"
#include "do_it.h"

namespace vxmex::morph {

namespace detail {

template <class T>
constexpr bool kImageType = std::is_same<T, double>::value || std::is_same<T, float>::value ||
                            std::is_same<T, std::uint8_t>::value || std::is_same<T, bool>::value;

// The number of values of extents t into *n, or false when an extent is
// negative or the count, or its bytes of T, overflow.
template <class T>
bool count_of(Triple t, index_t *n) {
  if (t.nx < 0 || t.ny < 0 || t.nz < 0) return false;
  const index_t most = PTRDIFF_MAX / index_t(sizeof(T) > sizeof(double) ? sizeof(T) : sizeof(double));
  index_t c = t.nx;
  for (const index_t e : {t.ny, t.nz}) {
    if (e != 0 && c > most / e) return false;
    c *= e;
  }
  *n = c;
  return true;
}

template <class T>
Status checked(const T *image, Triple d, const double *kernel, Triple kd, T *out) {
  index_t n = 0, kn = 0;
  if (!count_of<T>(d, &n) || !count_of<double>(kd, &kn)) return Status::bad_extents;
  if ((n != 0 && (!image || !out)) || (kn != 0 && !kernel)) return Status::null_pointer;
  const std::size_t bytes = std::size_t(n) * sizeof(T), kbytes = std::size_t(kn) * sizeof(double);
  if (overlaps(out, bytes, image, bytes) || overlaps(out, bytes, kernel, kbytes))
    return Status::overlap;
  if constexpr (!std::is_floating_point<T>::value)
    for (index_t i = 0; i < kn; ++i)
      if (kernel[i] != 0 && kernel[i] != 1) return Status::non_flat_kernel;
  return Status::ok;
}

// The checks, then the pass; bool images go through the uint8_t pass,
// their values being the bytes 0 and 1.
template <class T>
Status entry(const T *image, Triple d, const double *kernel, Triple kd, T *out, int dilate,
             const Options &opt) {
  static_assert(kImageType<T>, "images are double, float, bool or uint8_t");
  const Status s = checked(image, d, kernel, kd, out);
  if (s != Status::ok) return s;
  if constexpr (std::is_same<T, bool>::value)
    return do_it(reinterpret_cast<const std::uint8_t *>(image), d, kernel, kd, dilate,
                 reinterpret_cast<std::uint8_t *>(out), opt);
  else
    return do_it(image, d, kernel, kd, dilate, out, opt);
}

}  // namespace detail

template <class T>
Status dilate(const T *image, Triple d, const double *kernel, Triple kd, T *out,
              const Options &opt = Options()) {
  return detail::entry(image, d, kernel, kd, out, 1, opt);
}

template <class T>
Status erode(const T *image, Triple d, const double *kernel, Triple kd, T *out,
             const Options &opt = Options()) {
  return detail::entry(image, d, kernel, kd, out, 0, opt);
}

}  // namespace vxmex::morph

#endif
