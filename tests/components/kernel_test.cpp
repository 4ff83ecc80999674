// The labelling kernel called directly, with no host: against the flood
// fill, under allocators that refuse, and its union-find table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "components/components.h"
#include "kernel/cancel.h"
#include "tests/reference/flood_fill.h"
#include "tests/reference/random_mask.h"
#include "tests/support/test_allocator.h"

namespace {

using vxmex::Status;
using vxmex::Triple;
using vxmex::index_t;
using vxmex::reference::Labels;

struct Labelled {
  Status status;
  std::vector<double> l;
  index_t num;
};

Labelled label(const Triple &d, const std::vector<double> &bw, int conn,
               vxmex::Allocator &alloc = vxmex::heap_allocator()) {
  // Output garbage first: the kernel must not depend on it.
  Labelled r{Status::ok, std::vector<double>(bw.size(), 12345.0), -1};
  vxmex::Options opt;
  opt.threads = 1;
  opt.allocator = &alloc;
  r.status = vxmex::components::label(bw.data(), d, conn, r.l.data(), r.num, opt);
  return r;
}

void expect_flood_fill(const Triple &d, const std::vector<double> &bw, int conn) {
  const Labelled got = label(d, bw, conn);
  const Labels want = vxmex::reference::flood_fill(d, bw, conn);
  ASSERT_EQ(got.status, Status::ok);
  EXPECT_EQ(got.l, want.l);
  EXPECT_EQ(static_cast<double>(got.num), want.num);
}

using vxmex::reference::random_mask;

// Foreground where x, y and z are all even: one component per voxel.
std::vector<double> isolated_voxels(const Triple &d) {
  std::vector<double> bw(static_cast<std::size_t>(d.count()), 0.0);
  for (index_t j = 0; j < d.count(); ++j) {
    const index_t x = j % d.nx, y = j / d.nx % d.ny, z = j / (d.nx * d.ny);
    bw[j] = (x % 2 == 0 && y % 2 == 0 && z % 2 == 0) ? 1.0 : 0.0;
  }
  return bw;
}

::testing::Message shape(const Triple &d) {
  return ::testing::Message() << d.nx << "x" << d.ny << "x" << d.nz;
}

}  // namespace

// Random images at several densities and shapes, every connectivity:
// rows of 1 to 3 voxels (a leading size of 1 is dropped; rows of 3 keep
// their runs in a block of their own, which grows), rows around the
// 64-voxel mask words, and rows of short and of long runs.
TEST(Labels, RandomImagesMatchFloodFill) {
  const Triple shapes[] = {{1, 40, 1},  {40, 1, 1},  {1, 1, 30}, {2, 31, 1}, {3, 700, 1},
                           {3, 9, 40},  {17, 23, 1}, {64, 9, 1}, {65, 8, 1}, {130, 5, 1},
                           {9, 7, 5},   {1, 6, 7},   {6, 1, 7},  {4, 5, 6},  {63, 4, 3},
                           {70, 3, 4},  {12, 11, 10}};
  unsigned seed = 1;
  for (const Triple &d : shapes)
    for (double density : {0.1, 0.35, 0.5, 0.7, 0.95})
      for (int conn : {6, 18, 26}) {
        SCOPED_TRACE(shape(d) << " density " << density << " conn " << conn);
        expect_flood_fill(d, random_mask(static_cast<std::size_t>(d.count()), density, seed++), conn);
      }
}

namespace {

// Rows of many short runs (density 0.5 on the first 3/5 of a row) that end
// in long ones (density 0.97): dense rows whose runs also span several
// 62-voxel chunks and mask words.
std::vector<double> dense_with_long_runs(const Triple &d, unsigned seed) {
  std::mt19937 gen(seed);
  std::bernoulli_distribution half(0.5), most(0.97);
  std::vector<double> v(static_cast<std::size_t>(d.count()));
  for (index_t j = 0; j < d.count(); ++j) v[j] = (j % d.nx < 3 * d.nx / 5 ? half : most)(gen);
  return v;
}

}  // namespace

// Dense images, where most runs are settled by the neighbour rows' masks,
// and sparse rows among them, which walk their neighbours' runs.
TEST(Labels, DenseImagesMatchFloodFill) {
  struct Case {
    Triple d;
    double density;  // 0: dense_with_long_runs
  } cases[] = {{{256, 64, 1}, 0.5},  {{100, 30, 20}, 0.5}, {{64, 64, 16}, 0.4},
               {{33, 40, 30}, 0.6},  {{200, 12, 10}, 0},   {{300, 8, 6}, 0},
               {{130, 9, 8}, 0.45}};
  unsigned seed = 500;
  for (const Case &c : cases)
    for (int conn : {6, 18, 26}) {
      SCOPED_TRACE(shape(c.d) << " density " << c.density << " conn " << conn);
      expect_flood_fill(c.d, c.density ? random_mask(static_cast<std::size_t>(c.d.count()), c.density, seed)
                                       : dense_with_long_runs(c.d, seed), conn);
      ++seed;
    }
}

// A dense row (a run of 111 voxels, then short runs) next to one lone
// voxel of an earlier row, at each offset along the long run and in each
// neighbour row: every chunk position and chunk boundary must see it.
// The row below it in the slice before has the same short runs, so that
// the dense row is settled by the masks.
TEST(Labels, LoneNeighbourAlongALongRun) {
  const Triple d{200, 3, 2};
  std::vector<double> base(static_cast<std::size_t>(d.count()), 0.0);
  const index_t row = d.nx * (1 + d.ny), below = d.nx;  // row 1 of slices 1 and 0
  for (index_t x = 10; x <= 120; ++x) base[row + x] = 1;
  for (index_t x = 124; x < d.nx; x += 2) base[row + x] = base[below + x] = 1;
  const struct {
    index_t y, z;
  } rows[] = {{1, 0}, {0, 0}, {2, 0}, {0, 1}};
  for (const auto &r : rows)
    for (index_t x = 8; x <= 122; ++x) {
      std::vector<double> bw = base;
      bw[x + d.nx * (r.y + d.ny * r.z)] = 1;
      for (int conn : {6, 18, 26}) {
        SCOPED_TRACE(::testing::Message() << "lone voxel at " << x << " of row " << r.y
                                          << " of slice " << r.z << ", conn " << conn);
        expect_flood_fill(d, bw, conn);
      }
    }
}

// Isolated voxels issue one label each: well beyond the table's first
// 1024 entries, so it grows several times.
TEST(Labels, ManyLabels) {
  for (const Triple &d : {Triple{90, 90, 1}, Triple{30, 30, 30}}) {
    const std::vector<double> bw = isolated_voxels(d);
    EXPECT_GT(vxmex::reference::flood_fill(d, bw, 26).num, 2000);
    for (int conn : {6, 18, 26}) expect_flood_fill(d, bw, conn);
  }
}

namespace {

// A comb: teeth at even x from row 0 down, joined by bridges from the right
// end leftward, one row lower each time.  A labelling that issues one label
// per tooth in row 0, lets each voxel take its first-found neighbour's label
// and re-points only roots on a merge builds a parent chain through every
// tooth.
std::vector<double> comb(index_t teeth, index_t rows, Triple &d) {
  const index_t nx = 2 * teeth - 1;
  d = {nx, rows, 1};
  std::vector<double> bw(static_cast<std::size_t>(nx * rows), 0.0);
  for (index_t y = 0; y < rows; ++y)
    for (index_t i = 0; i < teeth; ++i) bw[2 * i + nx * y] = 1;
  for (index_t k = 0; k + 1 < teeth; ++k) bw[2 * (teeth - 2 - k) + 1 + nx * (1 + k)] = 1;
  return bw;
}

// The longest root walk that such a labelling (4-connectivity, roots-only
// merges, no path shortening) would need on a 2-D image.
index_t longest_walk_without_compression(const Triple &d, const std::vector<double> &bw) {
  std::vector<index_t> lab(bw.size(), 0), parent{0};
  index_t longest = 0;
  auto root = [&](index_t l) {
    index_t steps = 0;
    while (parent[l] != l) l = parent[l], ++steps;
    longest = std::max(longest, steps);
    return l;
  };
  for (index_t y = 0; y < d.ny; ++y)
    for (index_t x = 0; x < d.nx; ++x) {
      const index_t j = x + d.nx * y;
      if (bw[j] == 0) continue;
      std::vector<index_t> list;
      if (x > 0 && lab[j - 1]) list.push_back(lab[j - 1]);
      if (y > 0 && lab[j - d.nx]) list.push_back(lab[j - d.nx]);
      if (list.empty()) {
        lab[j] = static_cast<index_t>(parent.size());
        parent.push_back(lab[j]);
        continue;
      }
      lab[j] = list[0];
      index_t common = root(list[0]);
      std::vector<index_t> roots;
      for (index_t l : list) roots.push_back(root(l)), common = std::min(common, roots.back());
      for (index_t r : roots) parent[r] = common;
    }
  return longest;
}

}  // namespace

TEST(Labels, LongMergeChains) {
  Triple d;
  const std::vector<double> bw = comb(400, 420, d);
  // The fixture really builds chains far beyond 100 links.
  EXPECT_GT(longest_walk_without_compression(d, bw), 300);
  for (int conn : {6, 26}) expect_flood_fill(d, bw, conn);
  EXPECT_EQ(label(d, bw, 6).num, 1);

  // The same comb stacked in the third dimension, teeth along y.
  const Triple d3 = {1, d.nx, d.ny};
  for (int conn : {6, 18}) expect_flood_fill(d3, bw, conn);
}

// 64-bit provisional labels, as used for images of 2^32 voxels or more,
// on small images.
TEST(Labels, WideLabelsMatchNarrow) {
  const Triple shapes[] = {{33, 29, 1}, {64, 80, 1}, {70, 6, 5}, {3, 50, 4}, {1, 1, 1}};
  unsigned seed = 100;
  for (const Triple &d : shapes)
    for (int conn : {6, 18, 26}) {
      SCOPED_TRACE(shape(d) << " conn " << conn);
      const std::vector<double> bw = random_mask(static_cast<std::size_t>(d.count()), 0.45, seed++);
      std::vector<double> out(bw.size(), 12345.0);
      index_t num = -1;
      ASSERT_EQ(vxmex::components::detail::label_image<std::uint64_t>(
                    bw.data(), d, conn, out.data(), vxmex::heap_allocator(), num),
                Status::ok);
      const Labels want = vxmex::reference::flood_fill(d, bw, conn);
      EXPECT_EQ(out, want.l);
      EXPECT_EQ(static_cast<double>(num), want.num);
    }
}

namespace {

// The mask of types that the table sweeps, with nonzero values that a
// compare of part of an element would miss (only a high byte, or only the
// high half of a 64-bit lane) and, for floats, NaN, infinities, -0 and a
// subnormal.
// (In a plain array: std::vector<bool> has no data().)
template <class Mask>
std::unique_ptr<Mask[]> typed_mask(const std::vector<double> &bw, unsigned seed) {
  std::mt19937 gen(seed);
  std::unique_ptr<Mask[]> m(new Mask[bw.size()]);
  for (std::size_t i = 0; i < bw.size(); ++i) {
    const unsigned pick = gen() % 4;
    if constexpr (std::is_same_v<Mask, bool>) {
      m[i] = bw[i] != 0;
    } else if constexpr (std::is_floating_point_v<Mask>) {
      const Mask fg[] = {Mask(1), std::numeric_limits<Mask>::quiet_NaN(), -std::numeric_limits<Mask>::infinity(),
                         std::numeric_limits<Mask>::denorm_min()};
      m[i] = bw[i] != 0 ? fg[pick] : (pick % 2 ? Mask(-0.0) : Mask(0));
    } else {
      using U = std::make_unsigned_t<Mask>;
      const U fg[] = {U(1), static_cast<U>(U(1) << (8 * sizeof(Mask) - 1)), static_cast<U>(~U(0)),
                      static_cast<U>(U(0x80) << (8 * (sizeof(Mask) - 1) / 2 * 1))};
      m[i] = bw[i] != 0 ? static_cast<Mask>(fg[pick]) : Mask(0);
    }
  }
  return m;
}

// Rows of one voxel in two: more records than a 4-byte output has room
// for, from the first row on (dense_from = 0) or from a later row on.
std::vector<double> stripes(const Triple &d, index_t dense_from) {
  std::vector<double> bw(static_cast<std::size_t>(d.count()), 0.0);
  for (index_t j = dense_from * d.nx; j < d.count(); ++j) bw[j] = (j % d.nx) % 2 == 0;
  for (index_t j = 0; j < dense_from * d.nx; j += 97) bw[j] = 1;
  return bw;
}

struct TypedCase {
  Triple d;
  std::vector<double> bw;
};

const std::vector<TypedCase> &typed_cases() {
  static const std::vector<TypedCase> cases = [] {
    std::vector<TypedCase> c;
    const Triple shapes[] = {{1, 1, 1}, {3, 40, 1}, {1, 30, 7}, {64, 9, 1}, {77, 6, 5}, {130, 4, 3}, {20, 21, 22}};
    unsigned seed = 900;
    for (const Triple &d : shapes)
      for (double density : {0.3, 0.6}) c.push_back({d, random_mask(static_cast<std::size_t>(d.count()), density, seed++)});
    c.push_back({{200, 6, 4}, stripes({200, 6, 4}, 0)});
    c.push_back({{150, 40, 1}, stripes({150, 40, 1}, 25)});
    c.push_back({{67, 10, 9}, stripes({67, 10, 9}, 50)});
    return c;
  }();
  return cases;
}

template <class Mask, class Label>
void expect_typed_flood_fill() {
  unsigned seed = 1;
  for (const TypedCase &c : typed_cases()) {
    const std::unique_ptr<Mask[]> mask = typed_mask<Mask>(c.bw, seed++);
    for (int conn : {4, 6, 8, 18, 26}) {
      if ((conn == 4 || conn == 8) && c.d.nz != 1) continue;
      const Labels want = vxmex::reference::flood_fill(c.d, c.bw, conn == 4 ? 6 : conn == 8 ? 26 : conn);
      for (int threads : {1, 3}) {
        SCOPED_TRACE(shape(c.d) << " conn " << conn << " threads " << threads << " mask "
                                << typeid(Mask).name() << " labels " << typeid(Label).name());
        std::vector<Label> l(c.bw.size(), Label(77));
        index_t num = -1;
        vxmex::Options opt;
        opt.threads = threads;
        ASSERT_EQ(vxmex::components::detail::label_with(mask.get(), c.d, conn, l.data(), num, opt, 1), Status::ok);
        EXPECT_EQ(num, static_cast<index_t>(want.num));
        EXPECT_EQ(std::vector<double>(l.begin(), l.end()), want.l);
      }
    }
  }
}

template <class Mask, class... Label>
void expect_mask_type() {
  (expect_typed_flood_fill<Mask, Label>(), ...);
}

}  // namespace

// Every mask type with every label type, every connectivity (4 and 8 in
// 2-D), on one and on three threads (slabs forced on small images), against
// the flood fill.  The stripes outgrow a 4-byte output's room for records.
TEST(Labels, EveryTypeMatchesFloodFill) {
  using std::int32_t, std::uint32_t, std::int64_t, std::uint64_t;
#define VX_LABEL_TYPES int32_t, uint32_t, int64_t, uint64_t, double
  expect_mask_type<bool, VX_LABEL_TYPES>();
  expect_mask_type<std::int8_t, VX_LABEL_TYPES>();
  expect_mask_type<std::uint8_t, VX_LABEL_TYPES>();
  expect_mask_type<std::int16_t, VX_LABEL_TYPES>();
  expect_mask_type<std::uint16_t, VX_LABEL_TYPES>();
  expect_mask_type<std::int32_t, VX_LABEL_TYPES>();
  expect_mask_type<std::uint32_t, VX_LABEL_TYPES>();
  expect_mask_type<std::int64_t, VX_LABEL_TYPES>();
  expect_mask_type<std::uint64_t, VX_LABEL_TYPES>();
  expect_mask_type<float, VX_LABEL_TYPES>();
  expect_mask_type<double, VX_LABEL_TYPES>();
#undef VX_LABEL_TYPES
}

// z fastest: the same partition as the x-fastest labelling of the same
// voxels, numbered by first element in memory order.
TEST(Labels, ZFastestNumbersInMemoryOrder) {
  using vxmex::components::Order;
  unsigned seed = 40;
  for (const Triple &d : {Triple{9, 7, 5}, Triple{30, 17, 1}, Triple{1, 12, 13}, Triple{5, 1, 40}})
    for (int conn : {6, 18, 26}) {
      SCOPED_TRACE(shape(d) << " conn " << conn);
      const std::vector<double> f = random_mask(static_cast<std::size_t>(d.count()), 0.45, seed++);
      std::vector<std::uint8_t> c(f.size());  // the same voxels, z fastest
      for (index_t z = 0; z < d.nz; ++z)
        for (index_t y = 0; y < d.ny; ++y)
          for (index_t x = 0; x < d.nx; ++x) c[z + d.nz * (y + d.ny * x)] = f[x + d.nx * (y + d.ny * z)] != 0;
      std::vector<std::int32_t> lf(f.size()), lc(f.size());
      index_t nf = -1, nc = -1;
      ASSERT_EQ(vxmex::components::label(f.data(), d, Order::x_fastest, conn, lf.data(), nf), Status::ok);
      ASSERT_EQ(vxmex::components::label(c.data(), d, Order::z_fastest, conn, lc.data(), nc), Status::ok);
      EXPECT_EQ(nf, nc);
      std::vector<std::int32_t> to_c(static_cast<std::size_t>(nf) + 1, -1);
      std::int32_t seen = 0;
      for (index_t j = 0; j < static_cast<index_t>(lc.size()); ++j) {  // memory order of c
        const index_t x = j / (d.nz * d.ny), y = j / d.nz % d.ny, z = j % d.nz;
        const std::int32_t a = lf[x + d.nx * (y + d.ny * z)], b = lc[j];
        ASSERT_EQ(a == 0, b == 0);
        if (!a) continue;
        if (to_c[a] < 0) {
          ASSERT_EQ(b, ++seen) << "component first met at " << j;
          to_c[a] = b;
        }
        ASSERT_EQ(to_c[a], b) << "at " << j;
      }
    }
}

// renumber: the x-fastest labels numbered as the z-fastest call numbers
// the same voxels, and back.
TEST(Labels, RenumberInTheOtherOrder) {
  using vxmex::components::Order;
  unsigned seed = 70;
  for (const Triple &d : {Triple{9, 7, 5}, Triple{30, 17, 1}, Triple{1, 12, 13}, Triple{70, 3, 4}})
    for (int conn : {6, 26}) {
      SCOPED_TRACE(shape(d) << " conn " << conn);
      const std::vector<double> f = random_mask(static_cast<std::size_t>(d.count()), 0.4, seed++);
      std::vector<double> c(f.size());
      for (index_t z = 0; z < d.nz; ++z)
        for (index_t y = 0; y < d.ny; ++y)
          for (index_t x = 0; x < d.nx; ++x) c[z + d.nz * (y + d.ny * x)] = f[x + d.nx * (y + d.ny * z)];
      std::vector<std::int64_t> lf(f.size()), lc(f.size());
      index_t nf = -1, nc = -1;
      ASSERT_EQ(vxmex::components::label(f.data(), d, Order::x_fastest, conn, lf.data(), nf), Status::ok);
      ASSERT_EQ(vxmex::components::label(c.data(), d, Order::z_fastest, conn, lc.data(), nc), Status::ok);
      std::vector<std::int64_t> f_as_c = lf, c_as_f = lc;
      ASSERT_EQ(vxmex::components::renumber(f_as_c.data(), d, Order::x_fastest, nf), Status::ok);
      ASSERT_EQ(vxmex::components::renumber(c_as_f.data(), d, Order::z_fastest, nc), Status::ok);
      for (index_t z = 0; z < d.nz; ++z)
        for (index_t y = 0; y < d.ny; ++y)
          for (index_t x = 0; x < d.nx; ++x) {
            const index_t jf = x + d.nx * (y + d.ny * z), jc = z + d.nz * (y + d.ny * x);
            ASSERT_EQ(f_as_c[jf], lc[jc]) << x << "," << y << "," << z;
            ASSERT_EQ(c_as_f[jc], lf[jf]) << x << "," << y << "," << z;
          }
    }
  std::vector<std::int32_t> l = {1, 0, 3};
  EXPECT_EQ(vxmex::components::renumber(l.data(), Triple{3, 1, 1}, Order::x_fastest, 2), Status::bad_argument);
  EXPECT_EQ(l, (std::vector<std::int32_t>{1, 0, 3}));
}

TEST(Labels, EmptyImagesAndBadArguments) {
  for (const Triple &d : {Triple{0, 5, 1}, Triple{5, 0, 1}, Triple{3, 3, 0}, Triple{0, 0, 0}}) {
    index_t num = -1;
    EXPECT_EQ(vxmex::components::label(static_cast<const double *>(nullptr), d, 26,
                                       static_cast<double *>(nullptr), num),
              Status::ok);
    EXPECT_EQ(num, 0);
  }
  std::vector<std::uint16_t> arena(64, 1);  // mask and labels in one block, offsets in uint16
  std::uint16_t *const mask = arena.data();
  std::vector<std::uint32_t> out(4, 12345);
  const index_t big = index_t(1) << (sizeof(index_t) * 4);
  const index_t most = std::numeric_limits<index_t>::max();
  const struct {
    Triple d;
    int conn;
    const std::uint16_t *mask;
    void *labels;
    Status want;
  } bad[] = {{{2, 2, 1}, 0, mask, out.data(), Status::bad_connectivity},
             {{2, 2, 2}, 8, mask, out.data(), Status::bad_connectivity},
             {{2, 2, 2}, 4, mask, out.data(), Status::bad_connectivity},
             {{2, 2, 1}, -6, mask, out.data(), Status::bad_connectivity},
             {{2, 2, 1}, 27, mask, out.data(), Status::bad_connectivity},
             {{-2, 2, 1}, 6, mask, out.data(), Status::bad_extents},
             {{2, -1, 1}, 6, mask, out.data(), Status::bad_extents},
             {{2, 2, -1}, 6, mask, out.data(), Status::bad_extents},
             {{big, big, 2}, 6, mask, out.data(), Status::bad_extents},
             {{most, 1, 1}, 6, mask, out.data(), Status::bad_extents},  // the labels' bytes overflow
             {{2, 2, 1}, 6, nullptr, out.data(), Status::null_pointer},
             {{2, 2, 1}, 6, mask, nullptr, Status::null_pointer},
             {{4, 2, 1}, 6, mask, arena.data() + 6, Status::overlap},  // labels begin inside the mask
             {{4, 2, 1}, 6, mask + 4, arena.data(), Status::overlap},   // mask begins inside the labels
             {{4, 2, 1}, 6, mask, arena.data() + 8, Status::ok}};       // just apart
  for (const auto &c : bad) {
    SCOPED_TRACE(shape(c.d) << " conn " << c.conn);
    const std::vector<std::uint16_t> before = arena;
    index_t num = -1;
    auto *labels = static_cast<std::uint32_t *>(c.labels);
    EXPECT_EQ(vxmex::components::label(c.mask, c.d, c.conn, labels, num), c.want);
    if (c.want == Status::ok) continue;
    EXPECT_EQ(num, -1);
    EXPECT_EQ(out, std::vector<std::uint32_t>(4, 12345));  // nothing written
    EXPECT_EQ(arena, before);
  }
}

// More components than the label type may number: label_overflow, count 0,
// on one thread and in slabs.
TEST(Labels, TooManyComponentsForTheLabels) {
  const Triple d{30, 20, 6};
  const std::vector<double> bw = isolated_voxels(d);
  const index_t want = static_cast<index_t>(vxmex::reference::flood_fill(d, bw, 6).num);
  for (int threads : {1, 4})
    for (index_t most : {want - 1, want}) {
      std::vector<std::int32_t> l(bw.size());
      index_t num = -1;
      vxmex::Options opt;
      opt.threads = threads;
      const Status s = vxmex::components::detail::label_with(bw.data(), d, 6, l.data(), num, opt, 1,
                                                             static_cast<std::uint64_t>(most));
      EXPECT_EQ(s, most < want ? Status::label_overflow : Status::ok) << threads << " threads";
      EXPECT_EQ(num, most < want ? 0 : want);
    }
}

namespace {

// A cancel request whose source answers yes from its n-th poll on.
struct CountingPoll {
  int yes_from, polls = 0;
  static bool poll(void *self) {
    auto *p = static_cast<CountingPoll *>(self);
    return ++p->polls >= p->yes_from;
  }
};

}  // namespace

// A request seen before the first chunk, or from a later poll on, ends
// the call with cancelled and count 0, on one thread and on several; a
// source that never answers yes changes nothing.
TEST(Labels, CancelStopsBetweenChunks) {
  const Triple d{128, 128, 64};  // 2^20 voxels: several polls
  const std::size_t n = static_cast<std::size_t>(d.count());
  const std::unique_ptr<std::uint8_t[]> bw = typed_mask<std::uint8_t>(random_mask(n, 0.5, 3), 1);
  std::vector<std::uint32_t> want(n), l(n);
  index_t want_num = -1;
  ASSERT_EQ(vxmex::components::label(bw.get(), d, 26, want.data(), want_num), Status::ok);
  for (int threads : {1, 4})
    for (int yes_from : {1, 2, 3, 1 << 30}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, yes from poll " << yes_from);
      CountingPoll source{yes_from};
      vxmex::Cancel cancel(CountingPoll::poll, &source);
      vxmex::Options opt;
      opt.threads = threads;
      opt.cancel = &cancel;
      index_t num = -1;
      const Status s = vxmex::components::label(bw.get(), d, 26, l.data(), num, opt);
      if (yes_from > 1000) {
        EXPECT_EQ(s, Status::ok);
        EXPECT_EQ(num, want_num);
        EXPECT_EQ(l, want);
        EXPECT_GE(source.polls, 3);  // it was asked along the way
      } else {
        EXPECT_EQ(s, Status::cancelled);
        EXPECT_EQ(num, 0);
        EXPECT_EQ(source.polls, yes_from);
      }
    }
}

// Every request of a run refused in turn: a clean no_memory each time with
// nothing held, and with no refusal the same result as the heap gives.
// The images make the table grow (isolated voxels) and, with rows of 3
// voxels, the stream's own block too.
TEST(Memory, EveryRefusalIsClean) {
  struct Case {
    Triple d;
    std::vector<double> bw;
    bool grows;  // a block grows during the scan
  };
  std::vector<Case> cases;
  for (const Triple &d : {Triple{90, 90, 1}, Triple{3, 3000, 1}, Triple{3, 40, 60}, Triple{24, 24, 24}})
    cases.push_back({d, isolated_voxels(d), true});
  cases.push_back({{40, 30, 20}, random_mask(40 * 30 * 20, 0.5, 7), false});
  for (const Case &c : cases)
    for (int conn : {6, 26}) {
      SCOPED_TRACE(shape(c.d) << " conn " << conn);
      const Labelled want = label(c.d, c.bw, conn);
      ASSERT_EQ(want.status, Status::ok);
      bool reallocate_refused = false;
      for (int k = 1;; ++k) {
        vxtest::TestAllocator alloc(k);
        const Labelled got = label(c.d, c.bw, conn, alloc);
        EXPECT_EQ(alloc.held(), 0) << "request " << k;
        if (!alloc.refused()) {
          EXPECT_EQ(got.status, Status::ok);
          EXPECT_EQ(got.l, want.l);
          EXPECT_EQ(got.num, want.num);
          EXPECT_GT(k, 4);  // stream or table, mask, spans, row scratch
          break;
        }
        EXPECT_EQ(got.status, Status::no_memory) << "request " << k;
        EXPECT_EQ(got.num, 0);
        reallocate_refused |= alloc.refused_reallocate();
      }
      EXPECT_EQ(reallocate_refused, c.grows);
    }
}

// The union-find keeps the smallest root and reaches it through any chain.
TEST(Tratab, MergeKeepsSmallestRoot) {
  using vxmex::components::detail::fill_tratab;
  using vxmex::components::detail::find_root;
  std::vector<std::uint32_t> parent(300);
  for (std::uint32_t l = 0; l < 300; ++l) parent[l] = l == 0 ? 0 : l - 1 + (l == 1);
  // 1 <- 2 <- ... <- 299: a chain of 298 links.
  EXPECT_EQ(find_root(parent.data(), std::uint32_t(299)), 1u);
  for (std::uint32_t l = 2; l < 300; ++l) EXPECT_LT(parent[l], l);
  parent.push_back(300);  // a new root 300
  EXPECT_EQ(fill_tratab(parent.data(), std::uint32_t(300), std::uint32_t(250)), 1u);
  EXPECT_EQ(parent[300], 1u);
  EXPECT_EQ(find_root(parent.data(), std::uint32_t(300)), 1u);
}
