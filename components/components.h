// Connected components of a 2-D or 3-D mask.
//
//   vxmex::index_t num;
//   std::vector<std::uint32_t> labels(nx * ny * nz);
//   vxmex::Status s = vxmex::components::label(mask, {nx, ny, nz}, 26, labels.data(), num);
//
// Mask: bool, any integer type of 8 to 64 bits, float or double.  A voxel
// is foreground when it does not compare equal to 0 (NaN and +-Inf are
// foreground, -0 is background).  Label: std::int32_t, std::uint32_t,
// std::int64_t, std::uint64_t or double.
//
// Voxels touch across faces (conn 6), faces and edges (18), or faces, edges
// and corners (26).  A 2-D image (nz = 1) takes 4 or 8 as well; it is one
// plane, so 6 labels it 4-connected and 18 and 26 8-connected.
// Components are numbered 1, 2, ... by the linear index of their first
// voxel in storage order; background is 0.  Storage order: x fastest
// (element (x, y, z) at x + nx*(y + ny*z), as MATLAB and Fortran arrays
// have it), or with Order::z_fastest, z fastest (at z + nz*(y + ny*x), as
// C-ordered NumPy arrays of shape (nx, ny, nz) have it: the numbering is
// then that of scipy.ndimage.label).
//
// Threads, scratch and cancelling come from Options.  An image of more
// than 2^16 voxels per thread is labelled in slabs of planes (of rows in
// 2-D), with the same result.  Scratch at one thread: besides labels, the
// table of provisional labels (one label per run that meets no earlier
// one, grown by doubling) and a few rows.
#ifndef VXMEX_COMPONENTS_COMPONENTS_H
#define VXMEX_COMPONENTS_COMPONENTS_H

#include <cstdint>
#include <limits>
#include <type_traits>

#include "../kernel/options.h"
#include "../kernel/types.h"
#include "label_image.h"

namespace vxmex::components {

// Which axis runs fastest in memory.
enum class Order { x_fastest, z_fastest };

namespace detail {

template <class Mask>
constexpr bool kMaskType = std::is_same_v<Mask, bool> || std::is_same_v<Mask, float> ||
                           std::is_same_v<Mask, double> ||
                           (std::is_integral_v<Mask> && sizeof(Mask) <= 8);

template <class Label>
constexpr bool kLabelType = std::is_same_v<Label, double> ||
                            (std::is_integral_v<Label> && !std::is_same_v<Label, bool> &&
                             (sizeof(Label) == 4 || sizeof(Label) == 8));

// The most components Label can number.
template <class Label>
constexpr std::uint64_t most_labels() {
  if constexpr (std::is_same_v<Label, double>)
    return std::uint64_t{1} << 53;  // every count up to it is exact
  else
    return static_cast<std::uint64_t>(std::numeric_limits<Label>::max());
}

// The checks every labelling entry makes, in this order: the extents, the
// connectivity, the pointers, and whether the arrays overlap.  Sets n to
// the voxel count and conn3 to the 3-D connectivity that conn stands for.
template <class Mask, class Label>
Status check_label_arguments(const Mask *mask, Triple d, int conn, const Label *labels, index_t &n,
                             int &conn3) {
  index_t xy;
  if (d.nx < 0 || d.ny < 0 || d.nz < 0 || __builtin_mul_overflow(d.nx, d.ny, &xy) ||
      __builtin_mul_overflow(xy, d.nz, &n) ||
      static_cast<std::uint64_t>(n) > SIZE_MAX / sizeof(Label) ||
      static_cast<std::uint64_t>(n) > SIZE_MAX / sizeof(Mask))
    return Status::bad_extents;
  if (conn == 6 || conn == 18 || conn == 26)
    conn3 = conn;
  else if ((conn == 4 || conn == 8) && d.nz == 1)
    conn3 = conn == 4 ? 6 : 26;
  else
    return Status::bad_connectivity;
  if (n == 0) return Status::ok;
  if (!mask || !labels) return Status::null_pointer;
  const auto m = reinterpret_cast<std::uintptr_t>(mask), l = reinterpret_cast<std::uintptr_t>(labels);
  const auto bytes = static_cast<std::uintptr_t>(n);
  if (m <= l ? l - m < bytes * sizeof(Mask) : m - l < bytes * sizeof(Label)) return Status::overlap;
  return Status::ok;
}

// label() with the slab size below which a thread is not worth it (tests
// force slabs on small images with it) and the most components allowed
// (below what Label holds: tests reach label_overflow with it).
template <class Mask, class Label>
Status label_with(const Mask *mask, Triple d, int conn, Label *labels, index_t &count, const Options &opt,
                  index_t min_voxels, std::uint64_t most = most_labels<Label>(), const Run &place = Run()) {
  static_assert(kMaskType<Mask>, "masks are bool, integers of 8 to 64 bits, float or double");
  static_assert(kLabelType<Label>, "labels are 32- or 64-bit integers or double");
  index_t n;
  int conn3;
  const Status s = check_label_arguments(mask, d, conn, labels, n, conn3);
  if (s != Status::ok) return s;
  Run run = place;
  run.threads = place.block ? 1 : threads_of(opt);
  run.min_voxels = min_voxels;
  run.cancel = opt.cancel;
  run.most = most;
  Allocator &alloc = allocator_of(opt);
  count = 0;
  // A block's provisional labels also hold its labels in the whole volume.
  const bool narrow = fits_narrow_labels(d) && (!place.block || place.whole->count() < index_t{0xffffffff});
  return narrow ? label_image<std::uint32_t>(mask, d, conn3, labels, alloc, count, run)
                : label_image<std::uint64_t>(mask, d, conn3, labels, alloc, count, run);
}

}  // namespace detail

// Labels mask (d.count() elements) into labels (as many, which must not
// overlap mask) and sets count to the number of components.
//
// Returns ok; or, with nothing written: bad_extents (an extent negative,
// or the element count overflowing), bad_connectivity, null_pointer (mask
// or labels null and d.count() > 0), overlap.  Or, with count 0 and the
// contents of labels unspecified (the scan keeps its runs there):
// no_memory (the allocator refused a block; all scratch is released),
// label_overflow (more components than Label can number: 2^31 - 1 for
// int32, 2^53 for double), cancelled.
template <class Mask, class Label>
Status label(const Mask *mask, Triple d, int conn, Label *labels, index_t &count,
             const Options &opt = Options()) {
  return detail::label_with(mask, d, conn, labels, count, opt, detail::kMinVoxelsPerThread);
}

// The same for either storage order; d gives the extents along x, y, z
// (nz = 1 for a 2-D image in either order).
template <class Mask, class Label>
Status label(const Mask *mask, Triple d, Order order, int conn, Label *labels, index_t &count,
             const Options &opt = Options()) {
  if (order == Order::z_fastest) {
    if ((conn == 4 || conn == 8) && d.nz != 1) return Status::bad_connectivity;
    d = d.nz == 1 ? Triple{d.ny, d.nx, 1} : Triple{d.nz, d.ny, d.nx};
  }
  return label(mask, d, conn, labels, count, opt);
}

}  // namespace vxmex::components

#endif
