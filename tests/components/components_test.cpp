// vx_components through the stand-in host, and its kernel called directly,
// against a flood-fill reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "components/labelling.h"
#include "tests/reference/flood_fill.h"
#include "vxhost.h"

using namespace vxhost;

namespace {

using Dims = std::vector<std::size_t>;

const Module &module() {
  static Module m(module_path("vx_components"));
  return m;
}

using vxmex::reference::Labels;

Labels reference(const Dims &d, const std::vector<double> &bw, int conn) {
  const vxmex::Triple t{vxmex::index_t(d[0]), vxmex::index_t(d[1]),
                        vxmex::index_t(d.size() > 2 ? d[2] : 1)};
  return vxmex::reference::flood_fill(t, bw, conn);
}

Result run(const Dims &d, const std::vector<double> &bw, double conn) {
  Array a = doubles(d, bw);
  Array c = scalar(conn);
  return module().call(2, {a.get(), c.get()});
}

// Calls the module and compares L, its size and NUM with the reference.
void expect_reference(const Dims &d, const std::vector<double> &bw, int conn) {
  Result r = run(d, bw, conn);
  ASSERT_FALSE(r.failed()) << r.error;
  ASSERT_EQ(r.out.size(), 2u);
  const Labels want = reference(d, bw, conn);
  Dims shown = d;
  while (shown.size() > 2 && shown.back() == 1) shown.pop_back();
  EXPECT_EQ(dims(r.out[0].get()), shown);
  EXPECT_EQ(values(r.out[0].get()), want.l);
  EXPECT_EQ(values(r.out[1].get()), std::vector<double>{want.num});
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(r.leaked, 0u);
}

std::vector<double> random_image(std::size_t n, double density, unsigned seed) {
  std::mt19937 gen(seed);
  std::bernoulli_distribution fg(density);
  std::vector<double> v(n);
  for (auto &x : v) x = fg(gen) ? 1.0 : 0.0;
  return v;
}

const char *kUsage = "usage: [L,NUM]=vx_components(BW,CONN)";
const char *kInputs = "vx_components: 2 input arguments required";
const char *kOutputs = "vx_components: 2 output argument required";
const char *kBwClass = "vx_components: BW must be numeric, real, full and double";
const char *kBwDims = "vx_components: BW must be 2 or 3-dimensional";
const char *kConnClass = "vx_components: CONN must be numeric, real, full and double";
const char *kConnValue = "vx_components: CONN must be 6, 18 or 26";

}  // namespace

TEST(Checks, MessagesInOrder) {
  Array bw = doubles({2, 2}, {0, 1, 1, 0});
  Array bw4 = doubles({2, 2, 1, 2});
  Array six = scalar(6), seven = scalar(7);
  Array word = text("ab");
  struct Case {
    int nlhs;
    std::vector<const mxArray *> args;
    const char *message;
  } cases[] = {
      {2, {}, kUsage},
      {0, {}, kUsage},  // usage comes before the result count
      {2, {bw.get()}, kInputs},
      {2, {bw.get(), six.get(), six.get()}, kInputs},
      {1, {word.get()}, kInputs},  // argument count before result count
      {1, {bw.get(), six.get()}, kOutputs},
      {0, {bw.get(), six.get()}, kOutputs},
      {3, {bw.get(), six.get()}, kOutputs},
      {1, {word.get(), word.get()}, kOutputs},  // result count before classes
      {2, {word.get(), word.get()}, kBwClass},
      {2, {bw4.get(), word.get()}, kBwDims},  // BW's shape before CONN's class
      {2, {bw.get(), word.get()}, kConnClass},
      {2, {bw.get(), seven.get()}, kConnValue},
  };
  for (const Case &c : cases) {
    Result r = module().call(c.nlhs, c.args);
    EXPECT_EQ(r.error, c.message) << "nlhs " << c.nlhs << ", " << c.args.size() << " args";
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Checks, ClassesOfBwAndConn) {
  std::vector<Array> bad;
  for (mxClassID id : {mxSINGLE_CLASS, mxINT8_CLASS, mxUINT32_CLASS, mxLOGICAL_CLASS})
    bad.push_back(of_class(id, {1, 1}));
  bad.push_back(text("x"));
  bad.push_back(complex_doubles({1, 1}));
  bad.push_back(sparse_doubles(1, 1));
  Array bw = doubles({3, 3});
  Array six = scalar(6);
  for (const Array &a : bad) {
    EXPECT_EQ(module().call(2, {a.get(), six.get()}).error, kBwClass) << class_of(a.get());
    EXPECT_EQ(module().call(2, {bw.get(), a.get()}).error, kConnClass) << class_of(a.get());
  }
}

TEST(Checks, DimensionCounts) {
  for (const Dims &d : {Dims{2, 2, 2, 2}, Dims{1, 1, 1, 1}, Dims{3, 1, 2, 1, 4}})
    EXPECT_EQ(run(d, {}, 6).error, kBwDims);
  EXPECT_FALSE(run({2, 2, 2}, {}, 6).failed());
}

TEST(Checks, ConnReading) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double ok : {5.9, 5.95, 6.0, 6.5, 6.85, 18.0, 17.9, 25.9, 26.0, 26.5}) {
    Result r = run({2, 2}, {0, 1, 1, 0}, ok);
    EXPECT_FALSE(r.failed()) << ok << ": " << r.error;
  }
  for (double bad : {5.85, 5.89, 6.9, 6.95, -6.0, 0.0, 7.0, 25.85, 26.9, 4.0, 8.0,
                     std::nan(""), inf, -inf, 1e10, -1e10, 4294967302.0})
    EXPECT_EQ(run({2, 2}, {0, 1, 1, 0}, bad).error, kConnValue) << bad;
  Array bw = doubles({2, 2});
  for (const Dims &d : {Dims{1, 2}, Dims{2, 1}, Dims{0, 0}, Dims{1, 1, 2}}) {
    Array c = doubles(d, std::vector<double>(d[0] * d[1] * (d.size() > 2 ? d[2] : 1), 6.0));
    EXPECT_EQ(module().call(2, {bw.get(), c.get()}).error, kConnValue) << d.size();
  }
}

// Numbering by first voxel in storage order, on small images worked by hand.
TEST(Labels, NumberingByFirstVoxel) {
  struct Case {
    Dims d;
    std::vector<double> bw;
    int conn;
    std::vector<double> l;
    double num;
  } cases[] = {
      // [0 1; 1 0]: row 2 of column 1 comes first.
      {{2, 2}, {0, 1, 1, 0}, 6, {0, 1, 2, 0}, 2},
      {{2, 2}, {0, 1, 1, 0}, 18, {0, 1, 1, 0}, 1},
      {{2, 2}, {0, 1, 1, 0}, 26, {0, 1, 1, 0}, 1},
      // 5x2: line y=0 at x=0,2,4; line y=1 at x=1,3,4.
      {{5, 2}, {1, 0, 1, 0, 1, 0, 1, 0, 1, 1}, 6, {1, 0, 2, 0, 3, 0, 4, 0, 3, 3}, 4},
      {{5, 2}, {1, 0, 1, 0, 1, 0, 1, 0, 1, 1}, 26, {1, 0, 1, 0, 1, 0, 1, 0, 1, 1}, 1},
      // A U shape whose right arm is met first: numbered by its first voxel.
      {{3, 3}, {1, 0, 1, 1, 0, 0, 1, 1, 1}, 6, {1, 0, 2, 1, 0, 0, 1, 1, 1}, 2},
      // 3-D pairs in 2x2x2: (0,0,0) with (0,0,1), (1,0,1), (1,1,1).
      {{2, 2, 2}, {1, 0, 0, 0, 1, 0, 0, 0}, 6, {1, 0, 0, 0, 1, 0, 0, 0}, 1},
      {{2, 2, 2}, {1, 0, 0, 0, 0, 1, 0, 0}, 6, {1, 0, 0, 0, 0, 2, 0, 0}, 2},
      {{2, 2, 2}, {1, 0, 0, 0, 0, 1, 0, 0}, 18, {1, 0, 0, 0, 0, 1, 0, 0}, 1},
      {{2, 2, 2}, {1, 0, 0, 0, 0, 0, 0, 1}, 18, {1, 0, 0, 0, 0, 0, 0, 2}, 2},
      {{2, 2, 2}, {1, 0, 0, 0, 0, 0, 0, 1}, 26, {1, 0, 0, 0, 0, 0, 0, 1}, 1},
      // NaN and Inf are foreground, -0 background.
      {{4, 1}, {std::nan(""), -0.0, -INFINITY, 1e-300}, 6, {1, 0, 2, 2}, 2},
  };
  for (const Case &c : cases) {
    Result r = run(c.d, c.bw, c.conn);
    ASSERT_FALSE(r.failed()) << r.error;
    EXPECT_EQ(values(r.out[0].get()), c.l) << "conn " << c.conn << ", " << c.d.size() << "-D";
    EXPECT_EQ(values(r.out[1].get()), std::vector<double>{c.num});
    EXPECT_EQ(class_of(r.out[0].get()), mxDOUBLE_CLASS);
  }
}

TEST(Labels, EmptyZeroAndFull) {
  for (const Dims &d : {Dims{0, 5}, Dims{5, 0}, Dims{3, 3, 0}, Dims{0, 0}})
    for (int conn : {6, 26}) {
      Result r = run(d, {}, conn);
      ASSERT_FALSE(r.failed()) << r.error;
      EXPECT_EQ(dims(r.out[0].get()), d);
      EXPECT_EQ(values(r.out[1].get()), std::vector<double>{0});
      EXPECT_EQ(r.leaked, 0u);
    }
  for (const Dims &d : {Dims{1, 1}, Dims{7, 1}, Dims{1, 7}, Dims{65, 3}, Dims{5, 4, 3}, Dims{130, 2, 2}})
    for (int conn : {6, 18, 26}) {
      const std::size_t n = d[0] * d[1] * (d.size() > 2 ? d[2] : 1);
      Result zero = run(d, std::vector<double>(n, -0.0), conn);
      EXPECT_EQ(values(zero.out[0].get()), std::vector<double>(n, 0.0));
      EXPECT_EQ(values(zero.out[1].get()), std::vector<double>{0});
      Result full = run(d, std::vector<double>(n, std::nan("")), conn);
      EXPECT_EQ(values(full.out[0].get()), std::vector<double>(n, 1.0));
      EXPECT_EQ(values(full.out[1].get()), std::vector<double>{1});
    }
}

// Random images at several densities and shapes, every connectivity,
// including row lengths around the 64-voxel mask words.
TEST(Labels, RandomImagesMatchFloodFill) {
  // Rows of 1 to 3 voxels (a leading size of 1 is dropped; rows of 3 keep
  // their runs in a block of their own, which grows), rows around the
  // 64-voxel mask words, and rows of short and of long runs.
  const Dims shapes[] = {{1, 40}, {40, 1}, {1, 1, 30}, {2, 31}, {3, 700}, {3, 9, 40},
                         {17, 23}, {64, 9}, {65, 8}, {130, 5}, {9, 7, 5}, {1, 6, 7},
                         {6, 1, 7}, {4, 5, 6}, {63, 4, 3}, {70, 3, 4}, {12, 11, 10}};
  unsigned seed = 1;
  for (const Dims &d : shapes)
    for (double density : {0.1, 0.35, 0.5, 0.7, 0.95})
      for (int conn : {6, 18, 26}) {
        SCOPED_TRACE(::testing::Message() << d[0] << "x" << d[1] << "x" << (d.size() > 2 ? d[2] : 1)
                                          << " density " << density << " conn " << conn);
        const std::size_t n = d[0] * d[1] * (d.size() > 2 ? d[2] : 1);
        expect_reference(d, random_image(n, density, seed++), conn);
      }
}

// Isolated voxels issue one label each: well beyond 1000 and 2000 labels,
// so the table grows several times.
TEST(Labels, ManyLabels) {
  for (const Dims &d : {Dims{90, 90}, Dims{30, 30, 30}}) {
    const std::size_t n = d[0] * d[1] * (d.size() > 2 ? d[2] : 1);
    std::vector<double> bw(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t x = j % d[0], y = j / d[0] % d[1], z = j / (d[0] * d[1]);
      bw[j] = (x % 2 == 0 && y % 2 == 0 && z % 2 == 0) ? 1.0 : 0.0;
    }
    EXPECT_GT(reference(d, bw, 26).num, 2000);
    for (int conn : {6, 18, 26}) expect_reference(d, bw, conn);
  }
}

namespace {

// A comb: teeth at even x from row 0 down, joined by bridges from the right
// end leftward, one row lower each time.  A labelling that issues one label
// per tooth in row 0, lets each voxel take its first-found neighbour's label
// and re-points only roots on a merge builds a parent chain through every
// tooth.
std::vector<double> comb(long teeth, long rows, Dims &d) {
  const long nx = 2 * teeth - 1;
  d = {static_cast<std::size_t>(nx), static_cast<std::size_t>(rows)};
  std::vector<double> bw(nx * rows, 0.0);
  for (long y = 0; y < rows; ++y)
    for (long i = 0; i < teeth; ++i) bw[2 * i + nx * y] = 1;
  for (long k = 0; k + 1 < teeth; ++k) bw[2 * (teeth - 2 - k) + 1 + nx * (1 + k)] = 1;
  return bw;
}

// The longest root walk that such a labelling (4-connectivity, roots-only
// merges, no path shortening) would need on a 2-D image.
long longest_walk_without_compression(const Dims &d, const std::vector<double> &bw) {
  const long nx = d[0], ny = d[1];
  std::vector<long> lab(bw.size(), 0), parent{0};
  long longest = 0;
  auto root = [&](long l) {
    long steps = 0;
    while (parent[l] != l) l = parent[l], ++steps;
    longest = std::max(longest, steps);
    return l;
  };
  for (long y = 0; y < ny; ++y)
    for (long x = 0; x < nx; ++x) {
      const long j = x + nx * y;
      if (bw[j] == 0) continue;
      std::vector<long> list;
      if (x > 0 && lab[j - 1]) list.push_back(lab[j - 1]);
      if (y > 0 && lab[j - nx]) list.push_back(lab[j - nx]);
      if (list.empty()) {
        lab[j] = static_cast<long>(parent.size());
        parent.push_back(lab[j]);
        continue;
      }
      lab[j] = list[0];
      long common = root(list[0]);
      std::vector<long> roots;
      for (long l : list) roots.push_back(root(l)), common = std::min(common, roots.back());
      for (long r : roots) parent[r] = common;
    }
  return longest;
}

}  // namespace

TEST(Labels, LongMergeChains) {
  Dims d;
  const std::vector<double> bw = comb(400, 420, d);
  // The fixture really builds chains far beyond 100 links.
  EXPECT_GT(longest_walk_without_compression(d, bw), 300);
  for (int conn : {6, 26}) expect_reference(d, bw, conn);
  Result r = run(d, bw, 6);
  EXPECT_EQ(values(r.out[1].get()), std::vector<double>{1});

  // The same comb stacked in the third dimension, teeth along y.
  Dims d3 = {1, d[0], d[1]};
  for (int conn : {6, 18}) expect_reference(d3, bw, conn);
}

// The kernel with 64-bit provisional labels, as used for images of 2^32
// voxels or more, on small images; it must not depend on the old contents
// of the output.
TEST(Kernel, WideLabelsMatchNarrow) {
  const Dims shapes[] = {{33, 29}, {64, 80}, {70, 6, 5}, {1, 1}};
  unsigned seed = 100;
  for (const Dims &d : shapes)
    for (int conn : {6, 18, 26}) {
      const std::size_t n = d[0] * d[1] * (d.size() > 2 ? d[2] : 1);
      const std::vector<double> bw = random_image(n, 0.45, seed++);
      const long nz = d.size() > 2 ? d[2] : 1;
      for (int wide = 0; wide < 2; ++wide) {
        std::vector<double> out(n, 12345.0);
        double num = -1;
        Result r = run_in_host([&] {
          num = wide ? vxcomp::label_image<std::uint64_t>(bw.data(), d[0], d[1], nz, conn, out.data())
                     : vxcomp::label_image<std::uint32_t>(bw.data(), d[0], d[1], nz, conn, out.data());
        });
        ASSERT_FALSE(r.failed()) << r.error;
        EXPECT_EQ(r.leaked, 0u);
        const Labels want = reference(d, bw, conn);
        EXPECT_EQ(out, want.l) << "wide " << wide << " conn " << conn;
        EXPECT_EQ(num, want.num);
      }
    }
}

// The union-find keeps the smallest root and reaches it through any chain.
TEST(Kernel, MergeKeepsSmallestRoot) {
  std::vector<std::uint32_t> parent(300);
  for (std::uint32_t l = 0; l < 300; ++l) parent[l] = l == 0 ? 0 : l - 1 + (l == 1);
  // 1 <- 2 <- ... <- 299: a chain of 298 links.
  EXPECT_EQ(vxcomp::find_root(parent.data(), std::uint32_t(299)), 1u);
  for (std::uint32_t l = 2; l < 300; ++l) EXPECT_LT(parent[l], l);
  parent.push_back(300);  // a new root 300
  EXPECT_EQ(vxcomp::fill_tratab(parent.data(), std::uint32_t(300), std::uint32_t(250)), 1u);
  EXPECT_EQ(parent[300], 1u);
  EXPECT_EQ(vxcomp::find_root(parent.data(), std::uint32_t(300)), 1u);
}
