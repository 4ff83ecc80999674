// vx_components through the stand-in host: messages, shapes, results
// against the flood-fill reference, and the host's memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/reference/flood_fill.h"
#include "vxhost.h"
#include "tests/reference/random_mask.h"
#include "tests/support/env_guard.h"
#include "tests/support/messages.h"

using namespace vxhost;

namespace {

using Dims = std::vector<std::size_t>;

// A function-local static, so the module is loaded at the first call and that one instance serves
// the later calls from every test in the file. State the module keeps between calls therefore
// carries over from one test to the next.
const Module &module() {
  static Module m(module_path("vx_components"));
  return m;
}

using vxmex::reference::Labels;

// Needs at least two entries in d. A missing third size becomes 1, so a 5x2 image is filled as the
// volume 5x2x1 and conn 6, 18 or 26 applies to it unchanged.
Labels reference(const Dims &d, const std::vector<double> &bw, int conn) {
  const vxmex::Triple t{vxmex::index_t(d[0]), vxmex::index_t(d[1]),
                        vxmex::index_t(d.size() > 2 ? d[2] : 1)};
  return vxmex::reference::flood_fill(t, bw, conn);
}

// Asks for two results with well-formed classes, so a failure comes from the sizes or from the
// value of conn. That is a double so tests can pass fractions, NaN and infinities.
Result run(const Dims &d, const std::vector<double> &bw, double conn) {
  Array a = doubles(d, bw);
  Array c = scalar(conn);
  return module().call(2, {a.get(), c.get()});
}

// Calls the module and compares L, its size and NUM with the reference.
void expect_reference(const Dims &d, const std::vector<double> &bw, int conn) {
  Result r = run(d, bw, conn);
  // ASSERT leaves only this helper, not the calling test, so a loop over shapes goes on to its
  // next case.
  ASSERT_FALSE(r.failed()) << r.error;
  ASSERT_EQ(r.out.size(), 2u);
  const Labels want = reference(d, bw, conn);
  // The host's arrays drop trailing sizes of 1 but keep at least two: 12x11x1 is expected back as
  // 12x11, while 40x1 and 6x1x7 stay as they are.
  Dims shown = d;
  while (shown.size() > 2 && shown.back() == 1) shown.pop_back();
  EXPECT_EQ(dims(r.out[0].get()), shown);
  // Labels are compared voxel by voxel, so the right partition with another numbering fails too.
  EXPECT_EQ(values(r.out[0].get()), want.l);
  EXPECT_EQ(values(r.out[1].get()), std::vector<double>{want.num});
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(r.leaked, 0u);
}

using vxmex::reference::random_mask;

using namespace vxtest::messages::vx_components;

}  // namespace

// Many rows break several rules at once and expect the message of the check that must run first.
// Swapping two checks in the gateway shows up here even if each still works alone.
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
    // A refused call must hand back no results, not even a partly filled one.
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Checks, ClassesOfBwAndConn) {
  std::vector<Array> bad;
  // One element each, so the shape suits both arguments and the class alone is left to refuse.
  for (mxClassID id : {mxSINGLE_CLASS, mxINT8_CLASS, mxUINT32_CLASS, mxLOGICAL_CLASS})
    bad.push_back(of_class(id, {1, 1}));
  bad.push_back(text("x"));
  // Complex and sparse arrays still report the double class, so comparing class ids is not enough
  // to refuse these two.
  bad.push_back(complex_doubles({1, 1}));
  bad.push_back(sparse_doubles(1, 1));
  Array bw = doubles({3, 3});
  Array six = scalar(6);
  for (const Array &a : bad) {
    // Each bad array is tried in both positions, with a valid partner, so the message must name
    // the right argument.
    EXPECT_EQ(module().call(2, {a.get(), six.get()}).error, kBwClass) << class_of(a.get());
    EXPECT_EQ(module().call(2, {bw.get(), a.get()}).error, kConnClass) << class_of(a.get());
  }
}

TEST(Checks, DimensionCounts) {
  // The number of dimensions decides, not the sizes: 1x1x1x1 holds a single voxel and is refused
  // all the same.
  for (const Dims &d : {Dims{2, 2, 2, 2}, Dims{1, 1, 1, 1}, Dims{3, 1, 2, 1, 4}})
    EXPECT_EQ(run(d, {}, 6).error, kBwDims);
  EXPECT_FALSE(run({2, 2, 2}, {}, 6).failed());
}

TEST(Checks, ConnReading) {
  const double inf = std::numeric_limits<double>::infinity();
  // Around 6 the accepted values run from 5.9 to 6.85, with 5.89 and 6.9 refused. Truncation would
  // lose 5.9 and rounding to nearest would lose 6.85, so neither can replace the gateway's
  // reading.
  for (double ok : {5.9, 5.95, 6.0, 6.5, 6.85, 18.0, 17.9, 25.9, 26.0, 26.5}) {
    Result r = run({2, 2}, {0, 1, 1, 0}, ok);
    EXPECT_FALSE(r.failed()) << ok << ": " << r.error;
  }
  // 4294967302 is 2^32 + 6, which would turn into 6 if cut to 32 bits; the range has to be checked
  // before any narrowing. 4 and 8 are refused even though the image is a plane.
  for (double bad : {5.85, 5.89, 6.9, 6.95, -6.0, 0.0, 7.0, 25.85, 26.9, 4.0, 8.0,
                     std::nan(""), inf, -inf, 1e10, -1e10, 4294967302.0})
    EXPECT_EQ(run({2, 2}, {0, 1, 1, 0}, bad).error, kConnValue) << bad;
  Array bw = doubles({2, 2});
  for (const Dims &d : {Dims{1, 2}, Dims{2, 1}, Dims{0, 0}, Dims{1, 1, 2}}) {
    // Every element is a valid 6, so only the element count can cause the refusal; 0x0 gives an
    // empty list.
    Array c = doubles(d, std::vector<double>(d[0] * d[1] * (d.size() > 2 ? d[2] : 1), 6.0));
    EXPECT_EQ(module().call(2, {bw.get(), c.get()}).error, kConnValue) << d.size();
  }
}

// Numbering by first voxel in storage order, on small images worked by hand.
TEST(Labels, NumberingByFirstVoxel) {
  // Both arrays list the first dimension fastest. In the 5x2 image with conn 6, voxel (4,0) has
  // index 4 and (1,1) has index 6, so the component at the right edge gets 3 and the lone voxel 4.
  // On a plane, 6 joins edge neighbours only, while 18 and 26 also join diagonals.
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
      // Empty images are no error: the result keeps the input's sizes, 3x3x0 included, since only
      // trailing ones are dropped.
      EXPECT_EQ(dims(r.out[0].get()), d);
      EXPECT_EQ(values(r.out[1].get()), std::vector<double>{0});
      EXPECT_EQ(r.leaked, 0u);
    }
  for (const Dims &d : {Dims{1, 1}, Dims{7, 1}, Dims{1, 7}, Dims{65, 3}, Dims{5, 4, 3}, Dims{130, 2, 2}})
    for (int conn : {6, 18, 26}) {
      const std::size_t n = d[0] * d[1] * (d.size() > 2 ? d[2] : 1);
      // Negative zero equals zero, so it must count as background; a test on the bits would take
      // it for foreground.
      Result zero = run(d, std::vector<double>(n, -0.0), conn);
      EXPECT_EQ(values(zero.out[0].get()), std::vector<double>(n, 0.0));
      EXPECT_EQ(values(zero.out[1].get()), std::vector<double>{0});
      // NaN is unequal to 0 but not greater than it, so a foreground test written as v > 0 would
      // fail here.
      Result full = run(d, std::vector<double>(n, std::nan("")), conn);
      EXPECT_EQ(values(full.out[0].get()), std::vector<double>(n, 1.0));
      EXPECT_EQ(values(full.out[1].get()), std::vector<double>{1});
    }
}

// Random images of every shape class the gateway builds a triple from:
// 2-D, 3-D, leading and trailing sizes of 1.
TEST(Labels, RandomImagesMatchFloodFill) {
  const Dims shapes[] = {{1, 40}, {40, 1}, {1, 1, 30}, {3, 70}, {65, 8}, {9, 7, 5}, {6, 1, 7},
                         {12, 11, 1}};
  unsigned seed = 1;
  for (const Dims &d : shapes)
    for (int conn : {6, 18, 26}) {
      SCOPED_TRACE(::testing::Message() << d[0] << "x" << d[1] << "x" << (d.size() > 2 ? d[2] : 1)
                                        << " conn " << conn);
      const std::size_t n = d[0] * d[1] * (d.size() > 2 ? d[2] : 1);
      // A new fixed seed for each shape and connectivity gives different images that are the same
      // on every run.
      expect_reference(d, random_mask(n, 0.5, seed++), conn);
    }
}

// Images large enough for slabs: the reference labels with any
// VXMEX_NUM_THREADS, an invalid value running with the default count.
TEST(Labels, ThreadCountFromTheEnvironment) {
  const vxtest::EnvGuard threads("VXMEX_NUM_THREADS", nullptr);
  const Dims cube{96, 96, 64}, plane{1024, 600};
  const std::vector<double> a = random_mask(96 * 96 * 64, 0.3, 5), b = random_mask(1024 * 600, 0.55, 6);
  // Only the labels are compared, not how many threads ran: numbering by first voxel must not
  // depend on how the work is split.
  for (const char *count : {"1", "2", "8", "zero"}) {
    threads.set(count);
    SCOPED_TRACE(count);
    expect_reference(cube, a, 26);
    expect_reference(cube, a, 6);
    expect_reference(plane, b, 18);
  }
}
