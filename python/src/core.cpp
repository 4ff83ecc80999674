// vxmex._core: the compiled core of the Python package.
//
// It takes NumPy arrays that the Python face has already checked and laid
// out (vxmex/_core.pyi says how), calls one kernel entry with the GIL
// released, and hands back the kernel's Status as an int; the Python face
// turns that into an exception with its words.  The calls into the
// kernels are the functions under "Kernel entries" below.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include <vxmex/vxmex.h>
#include <vxmex/components/chunked.h>

#include "stats.h"

namespace py = pybind11;
using vxmex::index_t;
using vxmex::Options;
using vxmex::Status;
using vxmex::Triple;

namespace {

// ---- Kernel entries ------------------------------------------------------

// Element types each entry is instantiated for.
template <class... T>
struct Types {};
// Masks of integers (and bool) are foreground where their bytes are not
// all 0, whatever their sign: the Python face hands them over as unsigned
// integers of their width.  Labels of uint64 come as int64, which holds
// any count of elements that memory holds.
using MaskTypes = Types<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, float, double>;
using LabelTypes = Types<std::int32_t, std::uint32_t, std::int64_t, double>;
using ImageTypes = Types<double, float, std::uint8_t, bool>;
using PointTypes = Types<double, float>;

// Labels `mask` (extents d along the array's axes, C or Fortran order)
// into `labels`, numbered in that storage order.
template <class M, class L>
Status label_entry(const M *mask, Triple d, char order, int conn, L *labels, index_t &count, const Options &opt) {
  using vxmex::components::Order;
  return vxmex::components::label(mask, d, order == 'C' ? Order::z_fastest : Order::x_fastest, conn, labels, count,
                                  opt);
}

// Renumbers labels of a C- or Fortran-ordered array by the other order.
template <class L>
Status renumber_entry(L *labels, Triple d, char layout, index_t count) {
  using vxmex::components::Order;
  return vxmex::components::renumber(labels, d, layout == 'C' ? Order::z_fastest : Order::x_fastest, count);
}

// Chunked labelling (components/chunked.h) of C- or Fortran-ordered blocks;
// extents, origins and the whole volume along the arrays' axes.
using vxmex::components::Block;
using vxmex::components::JoinEntry;

inline vxmex::components::Order chunk_order(char order) {
  return order == 'C' ? vxmex::components::Order::z_fastest : vxmex::components::Order::x_fastest;
}

template <class M, class L>
Status label_block_entry(const M *mask, Triple whole, const Block &b, char order, int conn, L *labels,
                         index_t &count, L *list, const Options &opt) {
  return vxmex::components::label_block(mask, whole, b, chunk_order(order), conn, labels, count, list, opt);
}

template <class L>
Status block_pairs_entry(const L *la, const Block &a, const L *lb, const Block &b, Triple whole, char order,
                         int conn, L *pairs, index_t capacity, index_t &count) {
  return vxmex::components::block_pairs(la, a, lb, b, whole, chunk_order(order), conn, pairs, capacity, count);
}

template <class L>
Status join_table_entry(const L *labels, index_t n, const L *pairs, index_t npairs, JoinEntry<L> *table,
                        index_t &components, const Options &opt) {
  return vxmex::components::join_table(labels, n, pairs, npairs, table, components, opt);
}

template <class L>
Status relabel_block_entry(L *labels, const Block &b, const JoinEntry<L> *table, index_t size, const Options &opt) {
  return vxmex::components::relabel_block(labels, b, table, size, opt);
}

template <class T>
Status morph_entry(const T *img, Triple d, const double *ker, Triple kd, bool dilate, T *out, const Options &opt) {
  return dilate ? vxmex::morph::dilate(img, d, ker, kd, out, opt) : vxmex::morph::erode(img, d, ker, kd, out, opt);
}

template <class T>
Status digamma_entry(const T *x, index_t n, T *out, const Options &opt) {
  return vxmex::psi::digamma(x, n, out, opt);
}

template <class T>
Status polygamma_entry(index_t k0, index_t m, const T *x, index_t p, T *out, const Options &opt) {
  return vxmex::psi::polygamma(k0, m, x, p, out, opt);
}

// ---- Arrays --------------------------------------------------------------

[[noreturn]] void fail(const std::string &what) { throw py::value_error("vxmex._core: " + what); }

// Whether d holds T's: the same kind and size in the machine's byte order
// (NumPy has two descriptors of some, such as uint64 and ulonglong).
template <class T>
bool holds(const py::dtype &d) {
  const char kind = std::is_same_v<T, bool> ? 'b' : std::is_floating_point_v<T> ? 'f' : std::is_signed_v<T> ? 'i' : 'u';
  return d.kind() == kind && d.itemsize() == static_cast<py::ssize_t>(sizeof(T)) && d.attr("isnative").cast<bool>();
}

// Calls f(T*) for the type of Types<...> that a has, or fails.
template <class F, class T, class... Rest>
void dispatch(const py::array &a, const char *what, F &&f, Types<T, Rest...>) {
  if (holds<T>(a.dtype())) {
    f(static_cast<T *>(nullptr));
    return;
  }
  if constexpr (sizeof...(Rest) > 0)
    dispatch(a, what, std::forward<F>(f), Types<Rest...>());
  else
    throw py::type_error(std::string("vxmex._core: ") + what + " has an element type the core does not take");
}

// Calls f(in, out) with mask's and labels' data as their element types (of
// MaskTypes and LabelTypes), or fails.
template <class F>
void dispatch_labelling(const py::array &mask, py::array &labels, F &&f) {
  dispatch(mask, "mask", [&](auto *m) {
    using M = std::remove_pointer_t<decltype(m)>;
    dispatch(labels, "labels", [&](auto *l) {
      using L = std::remove_pointer_t<decltype(l)>;
      f(static_cast<const M *>(mask.data()), static_cast<L *>(labels.mutable_data()));
    }, LabelTypes());
  }, MaskTypes());
}

template <class... T>
py::tuple dtypes(Types<T...>) {
  return py::make_tuple(py::dtype::of<T>()...);
}

bool is_contiguous(const py::array &a, char order) {
  return (a.flags() & (order == 'C' ? py::array::c_style : py::array::f_style)) != 0;
}

void need_contiguous(const py::array &a, char order, const char *what) {
  if (!is_contiguous(a, order)) fail(std::string(what) + " is not contiguous in the order asked");
}

void need_writable(const py::array &a, const char *what) {
  if (!a.writeable()) fail(std::string(what) + " is read-only");
}

// The extents of a 2-D or 3-D array along its axes, 1 for a missing third.
Triple axes_of(const py::array &a) {
  const auto nd = a.ndim();
  if (nd != 2 && nd != 3) fail("arrays must be 2-D or 3-D");
  return {static_cast<index_t>(a.shape(0)), static_cast<index_t>(a.shape(1)),
          nd == 3 ? static_cast<index_t>(a.shape(2)) : 1};
}

void same_shape(const py::array &a, const py::array &b, const char *what) {
  if (a.ndim() != b.ndim()) fail(std::string(what) + " has another shape");
  for (py::ssize_t i = 0; i < a.ndim(); ++i)
    if (a.shape(i) != b.shape(i)) fail(std::string(what) + " has another shape");
}

Options options(int threads) {
  Options opt;
  opt.threads = threads;
  return opt;
}

char order_of(const std::string &order) {
  if (order != "C" && order != "F") fail("order must be 'C' or 'F'");
  return order[0];
}

// ---- Bound functions -----------------------------------------------------

// (status, count): the components of mask under conn (4 or 8 in 2-D, 6,
// 18 or 26) into labels; both contiguous in `order`, the storage order that
// numbers them.
std::tuple<int, index_t> label(const py::array &mask, int conn, const std::string &order, py::array &labels,
                               int threads) {
  const char o = order_of(order);
  need_contiguous(mask, o, "mask");
  need_contiguous(labels, o, "labels");
  need_writable(labels, "labels");
  same_shape(mask, labels, "labels");
  const Triple d = axes_of(mask);
  const Options opt = options(threads);
  Status s = Status::ok;
  index_t count = 0;
  dispatch_labelling(mask, labels, [&](const auto *in, auto *out) {
    py::gil_scoped_release unlocked;
    s = label_entry(in, d, o, conn, out, count, opt);
  });
  return {static_cast<int>(s), count};
}

// status: labels (contiguous in `layout`, count components as label wrote
// them for that storage order) renumbered in place by their first voxel in
// the other storage order.
int renumber(py::array &labels, const std::string &layout, index_t count) {
  const char o = order_of(layout);
  need_contiguous(labels, o, "labels");
  need_writable(labels, "labels");
  const Triple d = axes_of(labels);
  Status s = Status::ok;
  dispatch(labels, "labels", [&](auto *t) {
    using L = std::remove_pointer_t<decltype(t)>;
    L *l = static_cast<L *>(labels.mutable_data());
    py::gil_scoped_release unlocked;
    s = renumber_entry(l, d, o, count);
  }, LabelTypes());
  return static_cast<int>(s);
}

// ---- Chunked labelling ---------------------------------------------------

using Axes = std::array<index_t, 3>;

Triple triple(const Axes &a) { return {a[0], a[1], a[2]}; }

template <class L>
void labels_type(const py::array &a, const char *what) {
  if (!holds<L>(a.dtype())) fail(std::string(what) + " differs in element type from the labels");
}

// A table of n label pairs or join entries: (n, 2) C-contiguous.
index_t rows_of(const py::array &a, const char *what) {
  need_contiguous(a, 'C', what);
  if (a.ndim() != 2 || a.shape(1) != 2) fail(std::string(what) + " must have shape (n, 2)");
  return static_cast<index_t>(a.shape(0));
}

// (status, count): the block `mask` at `origin` of a volume of extents
// `whole` (along the arrays' axes; 1 and 0 for a missing third) into labels
// 1 + (whole-volume index of each component's first voxel), both
// contiguous in `order`, the whole volume's storage order; list (1-D,
// room for (mask.size + 1) / 2 labels) receives the block's labels,
// ascending.
std::tuple<int, index_t> label_block(const py::array &mask, const Axes &whole, const Axes &origin, int conn,
                                     const std::string &order, py::array &labels, py::array &list, int threads) {
  const char o = order_of(order);
  need_contiguous(mask, o, "mask");
  need_contiguous(labels, o, "labels");
  need_contiguous(list, 'C', "list");
  need_writable(labels, "labels");
  need_writable(list, "list");
  same_shape(mask, labels, "labels");
  if (list.ndim() != 1 || list.size() < (mask.size() + 1) / 2) fail("list has no room for every label");
  const Block b{triple(origin), axes_of(mask)};
  const Options opt = options(threads);
  Status s = Status::ok;
  index_t count = 0;
  dispatch_labelling(mask, labels, [&](const auto *in, auto *out) {
    using L = std::remove_pointer_t<decltype(out)>;
    labels_type<L>(list, "list");
    L *room = static_cast<L *>(list.mutable_data());
    py::gil_scoped_release unlocked;
    s = label_block_entry(in, triple(whole), b, o, conn, out, count, room, opt);
  });
  return {static_cast<int>(s), count};
}

// (status, pairs): the distinct label pairs (n, 2), sorted, that touch
// between the labels la of the block at a_origin and lb of the block at
// b_origin (each from label_block, or a part of such a block cut out as
// a contiguous block of its own), contiguous in `order`.
std::tuple<int, py::array> block_pairs(const py::array &la, const Axes &a_origin, const py::array &lb,
                                       const Axes &b_origin, const Axes &whole, int conn, const std::string &order) {
  const char o = order_of(order);
  need_contiguous(la, o, "la");
  need_contiguous(lb, o, "lb");
  if (la.ndim() != lb.ndim()) fail("la and lb differ in dimensions");
  const Block a{triple(a_origin), axes_of(la)}, b{triple(b_origin), axes_of(lb)};
  Status s = Status::ok;
  py::array result;
  dispatch(la, "la", [&](auto *t) {
    using L = std::remove_pointer_t<decltype(t)>;
    labels_type<L>(lb, "lb");
    const index_t capacity = vxmex::components::max_pairs(a, b);
    py::array_t<L> pairs({static_cast<py::ssize_t>(capacity), py::ssize_t{2}});
    index_t count = 0;
    {
      const L *pa = static_cast<const L *>(la.data()), *pb = static_cast<const L *>(lb.data());
      L *out = pairs.mutable_data();
      py::gil_scoped_release unlocked;
      s = block_pairs_entry(pa, a, pb, b, triple(whole), o, conn, out, capacity, count);
    }
    if (s != Status::ok) count = 0;
    // A copy of the pairs found, so that the room for the most stays behind.
    py::array_t<L> found({static_cast<py::ssize_t>(count), py::ssize_t{2}});
    std::copy_n(pairs.data(), 2 * count, found.mutable_data());
    result = found;
  }, LabelTypes());
  return {static_cast<int>(s), result};
}

// (status, components): the join table (n, 2: label, final number, sorted
// by label) of the n distinct labels `labels` of all blocks and the label
// pairs `pairs` (m, 2), all of one label type.
std::tuple<int, index_t> join_table(const py::array &labels, const py::array &pairs, py::array &table,
                                    int threads) {
  need_contiguous(labels, 'C', "labels");
  if (labels.ndim() != 1) fail("labels must be 1-D");
  const index_t npairs = rows_of(pairs, "pairs");
  if (rows_of(table, "table") != static_cast<index_t>(labels.size())) fail("table has another length");
  need_writable(table, "table");
  const Options opt = options(threads);
  Status s = Status::ok;
  index_t components = 0;
  dispatch(labels, "labels", [&](auto *t) {
    using L = std::remove_pointer_t<decltype(t)>;
    labels_type<L>(pairs, "pairs");
    labels_type<L>(table, "table");
    const L *in = static_cast<const L *>(labels.data()), *p = static_cast<const L *>(pairs.data());
    auto *out = static_cast<JoinEntry<L> *>(table.mutable_data());
    py::gil_scoped_release unlocked;
    s = join_table_entry(in, static_cast<index_t>(labels.size()), p, npairs, out, components, opt);
  }, LabelTypes());
  return {static_cast<int>(s), components};
}

// status: every label of `labels` (contiguous in either order, changed in
// place) replaced by its number from table (n, 2: label, number, sorted by
// label, of the labels' type).
int relabel_block(py::array &labels, const py::array &table) {
  if (!is_contiguous(labels, 'C') && !is_contiguous(labels, 'F')) fail("labels is not contiguous");
  need_writable(labels, "labels");
  const index_t size = rows_of(table, "table");
  // The values alone matter, not where they lie: the block is taken as one row.
  const Block b{{0, 0, 0}, {static_cast<index_t>(labels.size()), 1, 1}};
  const Options opt = options(1);
  Status s = Status::ok;
  dispatch(labels, "labels", [&](auto *t) {
    using L = std::remove_pointer_t<decltype(t)>;
    labels_type<L>(table, "table");
    L *l = static_cast<L *>(labels.mutable_data());
    const auto *e = static_cast<const JoinEntry<L> *>(table.data());
    py::gil_scoped_release unlocked;
    s = relabel_block_entry(l, b, e, size, opt);
  }, LabelTypes());
  return static_cast<int>(s);
}

// status: image folded with kernel (float64 weights) into out, all three
// F-contiguous, image and out of one type.
int morph(const py::array &image, const py::array &kernel, bool dilate, py::array &out, int threads) {
  need_contiguous(image, 'F', "image");
  need_contiguous(kernel, 'F', "kernel");
  need_contiguous(out, 'F', "out");
  need_writable(out, "out");
  same_shape(image, out, "out");
  if (!holds<double>(kernel.dtype())) fail("kernel is not float64");
  if (kernel.ndim() != image.ndim()) fail("kernel and image differ in dimensions");
  const Triple d = axes_of(image), kd = axes_of(kernel);
  const Options opt = options(threads);
  Status s = Status::ok;
  dispatch(image, "image", [&](auto *t) {
    using T = std::remove_pointer_t<decltype(t)>;
    if (!holds<T>(out.dtype())) fail("image and out differ in type");
    const T *img = static_cast<const T *>(image.data());
    const double *ker = static_cast<const double *>(kernel.data());
    T *o = static_cast<T *>(out.mutable_data());
    py::gil_scoped_release unlocked;
    s = morph_entry(img, d, ker, kd, dilate, o, opt);
  }, ImageTypes());
  return static_cast<int>(s);
}

void points_and_out(const py::array &x, const py::array &out, py::ssize_t per_point) {
  need_contiguous(x, 'C', "x");
  need_contiguous(out, 'C', "out");
  need_writable(out, "out");
  if (out.size() != x.size() * per_point) fail("out has the wrong size");
}

// status of entry(x, p, out, opt) over the p points of x and out (per_point
// values each), both C-contiguous of one type.
template <class Entry>
int each_point_type(const py::array &x, py::array &out, py::ssize_t per_point, int threads, Entry entry) {
  points_and_out(x, out, per_point);
  const Options opt = options(threads);
  Status s = Status::ok;
  dispatch(x, "x", [&](auto *t) {
    using T = std::remove_pointer_t<decltype(t)>;
    if (!holds<T>(out.dtype())) fail("x and out differ in type");
    const T *in = static_cast<const T *>(x.data());
    T *o = static_cast<T *>(out.mutable_data());
    py::gil_scoped_release unlocked;
    s = entry(in, static_cast<index_t>(x.size()), o, opt);
  }, PointTypes());
  return static_cast<int>(s);
}

// status: out[i] = psi(x[i]).
int digamma(const py::array &x, py::array &out, int threads) {
  return each_point_type(x, out, 1, threads, [](auto *in, index_t p, auto *o, const Options &opt) {
    return digamma_entry(in, p, o, opt);
  });
}

// status: out[i + j*m] = psi^(k0+i)(x[j]).
int polygamma(index_t k0, index_t m, const py::array &x, py::array &out, int threads) {
  if (m < 0) fail("m must not be negative");
  return each_point_type(x, out, static_cast<py::ssize_t>(m), threads,
                         [=](auto *in, index_t p, auto *o, const Options &opt) {
                           return polygamma_entry(k0, m, in, p, o, opt);
                         });
}

using StatLabelTypes = Types<std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t, std::uint16_t,
                             std::uint32_t, std::uint64_t, float, double>;

// -1, or the C-order index of the first voxel that holds no label of
// 0 .. count; fills voxels (count), bbox (count, ndim, 2) and sums
// (count, ndim), all C-contiguous.
std::int64_t stats(const py::array &labels, std::int64_t count, py::array_t<std::int64_t> &voxels,
                   py::array_t<std::int64_t> &bbox, py::array_t<double> &sums) {
  const auto nd = labels.ndim();
  if (nd < 1 || nd > 3) fail("labels must have 1 to 3 dimensions");
  if (count < 0 || voxels.size() != count || bbox.size() != count * nd * 2 || sums.size() != count * nd)
    fail("the result arrays do not match count");
  std::int64_t shape[3], strides[3];
  for (py::ssize_t a = 0; a < nd; ++a) {
    shape[a] = labels.shape(a);
    strides[a] = labels.strides(a);
  }
  const vxmex_python::Stats s{voxels.mutable_data(), bbox.mutable_data(), sums.mutable_data()};
  std::int64_t bad = -1;
  dispatch(labels, "labels", [&](auto *t) {
    using L = std::remove_pointer_t<decltype(t)>;
    const char *base = static_cast<const char *>(labels.data());
    py::gil_scoped_release unlocked;
    bad = vxmex_python::label_stats<L>(base, static_cast<int>(nd), shape, strides, count, s);
  }, StatLabelTypes());
  return bad;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled core of vxmex: checked arrays in, kernel statuses out.";
  m.def("label", &label, py::arg("mask"), py::arg("conn"), py::arg("order"), py::arg("labels"), py::arg("threads"));
  m.def("renumber", &renumber, py::arg("labels"), py::arg("layout"), py::arg("count"));
  m.def("label_block", &label_block, py::arg("mask"), py::arg("whole"), py::arg("origin"), py::arg("conn"),
        py::arg("order"), py::arg("labels"), py::arg("list"), py::arg("threads"));
  m.def("block_pairs", &block_pairs, py::arg("la"), py::arg("a_origin"), py::arg("lb"), py::arg("b_origin"),
        py::arg("whole"), py::arg("conn"), py::arg("order"));
  m.def("join_table", &join_table, py::arg("labels"), py::arg("pairs"), py::arg("table"), py::arg("threads"));
  m.def("relabel_block", &relabel_block, py::arg("labels"), py::arg("table"));
  m.def("morph", &morph, py::arg("image"), py::arg("kernel"), py::arg("dilate"), py::arg("out"), py::arg("threads"));
  m.def("digamma", &digamma, py::arg("x"), py::arg("out"), py::arg("threads"));
  m.def("polygamma", &polygamma, py::arg("k0"), py::arg("m"), py::arg("x"), py::arg("out"), py::arg("threads"));
  m.def("stats", &stats, py::arg("labels"), py::arg("count"), py::arg("voxels"), py::arg("bbox"), py::arg("sums"));
  m.def("status_text", [](int s) { return std::string(vxmex::status_text(static_cast<Status>(s))); });
  py::dict names;
#define VX_STATUS(name) names[#name] = static_cast<int>(Status::name)
  VX_STATUS(ok);
  VX_STATUS(no_memory);
  VX_STATUS(negative_x);
  VX_STATUS(nmax);
  VX_STATUS(invalid_order);
  VX_STATUS(bad_argument);
  VX_STATUS(null_pointer);
  VX_STATUS(bad_extents);
  VX_STATUS(overlap);
  VX_STATUS(bad_connectivity);
  VX_STATUS(bad_block);
  VX_STATUS(bad_join_table);
  VX_STATUS(label_overflow);
  VX_STATUS(non_flat_kernel);
  VX_STATUS(cancelled);
#undef VX_STATUS
  m.attr("STATUS") = names;
  m.attr("mask_types") = dtypes(MaskTypes());
  m.attr("label_types") = dtypes(LabelTypes());
  m.attr("image_types") = dtypes(ImageTypes());
  m.attr("point_types") = dtypes(PointTypes());
}
