// The labelling kernel called directly, with no host: against the flood
// fill, under allocators that refuse, and its union-find table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "components/components.h"
#include "tests/reference/flood_fill.h"
#include "tests/reference/random_mask.h"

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
  r.status = vxmex::components::label(bw.data(), d, conn, r.l.data(), alloc, r.num);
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

TEST(Labels, EmptyImagesAndBadArguments) {
  for (const Triple &d : {Triple{0, 5, 1}, Triple{5, 0, 1}, Triple{3, 3, 0}, Triple{0, 0, 0}}) {
    const Labelled r = label(d, {}, 26);
    EXPECT_EQ(r.status, Status::ok);
    EXPECT_EQ(r.num, 0);
  }
  const std::vector<double> bw = {1, 0, 1, 1};
  const index_t big = index_t(1) << (sizeof(index_t) * 4);
  const struct {
    Triple d;
    int conn;
  } bad[] = {{{2, 2, 1}, 0}, {{2, 2, 1}, 8}, {{2, 2, 1}, -6}, {{-2, 2, 1}, 6},
             {{2, -1, 1}, 6}, {{2, 2, -1}, 6}, {{big, big, 2}, 6}};
  for (const auto &c : bad) {
    const Labelled r = label(c.d, bw, c.conn);
    EXPECT_EQ(r.status, Status::bad_argument) << shape(c.d) << " conn " << c.conn;
    EXPECT_EQ(r.num, 0);
    EXPECT_EQ(r.l, std::vector<double>(4, 12345.0));  // nothing written
  }
}

namespace {

// Heap memory that refuses the fail_at-th request (allocate or reallocate,
// counted from 1; 0 never) and keeps count of the blocks it has out.
class FailingAllocator final : public vxmex::Allocator {
 public:
  explicit FailingAllocator(int fail_at) : fail_at_(fail_at) {}
  void *allocate(std::size_t bytes) override {
    if (refuse(false)) return nullptr;
    void *p = std::malloc(bytes ? bytes : 1);
    live_.insert(p);
    return p;
  }
  void *reallocate(void *block, std::size_t bytes) override {
    EXPECT_EQ(live_.count(block), 1u) << "reallocate of a block not out";
    if (refuse(true)) return nullptr;
    live_.erase(block);
    void *p = std::realloc(block, bytes ? bytes : 1);
    live_.insert(p);
    return p;
  }
  void release(void *block) override {
    EXPECT_EQ(live_.erase(block), 1u) << "release of a block not out";
    std::free(block);
  }
  int calls() const { return calls_; }
  bool refused() const { return refused_; }
  bool refused_reallocate() const { return refused_reallocate_; }
  std::size_t live() const { return live_.size(); }

 private:
  bool refuse(bool reallocation) {
    if (++calls_ != fail_at_) return false;
    refused_ = true;
    refused_reallocate_ = reallocation;
    return true;
  }
  int fail_at_;
  int calls_ = 0;
  bool refused_ = false, refused_reallocate_ = false;
  std::set<void *> live_;
};

}  // namespace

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
        FailingAllocator alloc(k);
        const Labelled got = label(c.d, c.bw, conn, alloc);
        EXPECT_EQ(alloc.live(), 0u) << "request " << k;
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
