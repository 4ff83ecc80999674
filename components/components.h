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
#include "../kernel/simd.h"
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

inline bool extents_ok(Triple d, index_t &n) {
  index_t xy;
  return d.nx >= 0 && d.ny >= 0 && d.nz >= 0 && !__builtin_mul_overflow(d.nx, d.ny, &xy) &&
         !__builtin_mul_overflow(xy, d.nz, &n);
}

// The checks every labelling entry makes, in this order: the extents, the
// connectivity, the pointers, and whether the arrays overlap.  Sets n to
// the voxel count and conn3 to the 3-D connectivity that conn stands for.
template <class Mask, class Label>
Status check_label_arguments(const Mask *mask, Triple d, int conn, const Label *labels, index_t &n,
                             int &conn3) {
  if (!extents_ok(d, n) || static_cast<std::uint64_t>(n) > SIZE_MAX / sizeof(Label) ||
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
  const auto count = static_cast<std::size_t>(n);
  if (overlaps(mask, count * sizeof(Mask), labels, count * sizeof(Label))) return Status::overlap;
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
  run.isa = chosen_isa();
  Allocator &alloc = allocator_of(opt);
  count = 0;
  // A block's provisional labels also hold its labels in the whole volume.
  const bool narrow = fits_narrow_labels(d) && (!place.block || static_cast<std::uint64_t>(place.whole->count()) < 0xffffffffu);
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

// Renumbers the components of labels (as label() wrote them for a mask of
// extents d stored in order `layout`, count components) by their first
// voxel in the other storage order, in place: a C-ordered array numbered
// as a Fortran-ordered one is, and back, without a copy of the array.
// Scratch: two labels' worth per component.
//
// bad_extents, null_pointer as label()'s; bad_argument, with nothing
// written, for a label above count.
template <class Label>
Status renumber(Label *labels, Triple d, Order layout, index_t count, const Options &opt = Options()) {
  static_assert(detail::kLabelType<Label>, "labels are 32- or 64-bit integers or double");
  index_t n;
  if (!detail::extents_ok(d, n) || count < 0) return Status::bad_extents;
  if (n == 0 || count == 0) return Status::ok;
  if (!labels) return Status::null_pointer;
  // Rows along the fastest axis in memory; t(x) = the other order's index
  // of a row's voxel x is t0 + x * step.
  const Triple m = layout == Order::x_fastest ? d : d.nz == 1 ? Triple{d.ny, d.nx, 1} : Triple{d.nz, d.ny, d.nx};
  const index_t step = m.nz * m.ny;
  Allocator &alloc = allocator_of(opt);
  Scratch<index_t> first(alloc), rank(alloc);
  if (!first.resize(static_cast<std::size_t>(count) + 1) || !rank.resize(static_cast<std::size_t>(count)))
    return Status::no_memory;
  index_t *f = first.get(), *r = rank.get();
  const Isa isa = chosen_isa();
  std::fill(f, f + count + 1, n);
  bool bad = false;
  for (index_t z = 0; z < m.nz; ++z)
    for (index_t y = 0; y < m.ny; ++y) {
      const Label *row = labels + m.nx * (y + m.ny * z);
      const index_t t0 = z + m.nz * y;
      detail::for_runs(isa, row, m.nx, [&](index_t b, index_t, Label l) {
        const auto v = static_cast<std::uint64_t>(l);
        if (v > static_cast<std::uint64_t>(count)) {
          bad = true;
          return;
        }
        f[v] = std::min(f[v], t0 + b * step);  // the run's first voxel comes first in the other order too
      });
    }
  if (bad) return Status::bad_argument;
  for (index_t c = 0; c < count; ++c) r[c] = c + 1;
  std::sort(r, r + count, [f](index_t a, index_t b) { return f[a] < f[b]; });
  for (index_t k = 0; k < count; ++k) f[r[k]] = k + 1;  // now the new numbers
  for (index_t z = 0; z < m.nz; ++z)
    for (index_t y = 0; y < m.ny; ++y) {
      Label *row = labels + m.nx * (y + m.ny * z);
      detail::for_runs(isa, row, m.nx, [&](index_t b, index_t e, Label l) {
        if (l != Label(0)) std::fill(row + b, row + e, static_cast<Label>(f[static_cast<std::uint64_t>(l)]));
      });
    }
  return Status::ok;
}

}  // namespace vxmex::components

#endif
