// Results created unfilled and offered huge pages: the page arithmetic, and
// every module's result right at sizes below and above the advice
// threshold and beyond the stand-in host's own mapping size.  Below that
// size the host fills unfilled arrays with a pattern, so an element left
// unwritten shows as a wrong value.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fresh.h"
#include "tests/reference/flood_fill.h"
#include "tests/reference/literal_fold.h"
#include "tests/reference/random_mask.h"
#include "vxhost.h"

using namespace vxhost;
using vxmex::kHugePage;

namespace {

// Result 0 of a call that must succeed, as doubles.
std::vector<double> first_result(const std::string &module, int nlhs,
                                 const std::vector<const mxArray *> &args) {
  static std::map<std::string, std::unique_ptr<Module>> loaded;
  auto &m = loaded[module];
  if (!m) m = std::make_unique<Module>(module_path(module));
  Result r = m->call(nlhs, args);
  EXPECT_FALSE(r.failed()) << module << ": " << r.error;
  EXPECT_EQ(r.leaked, 0u) << module;
  return r.out.empty() ? std::vector<double>{} : values(r.out[0].get());
}

std::size_t count_of(const std::vector<std::size_t> &d) {
  std::size_t n = 1;
  for (std::size_t e : d) n *= e;
  return n;
}

vxmex::Triple triple(const std::vector<std::size_t> &d) {
  return vxmex::Triple{static_cast<vxmex::index_t>(d[0]), static_cast<vxmex::index_t>(d[1]),
                       d.size() > 2 ? static_cast<vxmex::index_t>(d[2]) : 1};
}

// Just below the advice threshold, just above it (a partial huge page at
// either end), and beyond the stand-in host's mapping size.
const std::vector<std::vector<std::size_t>> kShapes = {
    {1023, 512}, {1025, 512}, {128, 96, 128}};

}  // namespace

TEST(HugePages, WholePagesInside) {
  const std::uintptr_t base = std::uintptr_t(64) * kHugePage;
  struct Case {
    std::uintptr_t p;
    std::size_t n;
    std::uintptr_t begin;
    std::size_t bytes;
  } cases[] = {
      {base, kHugePage, base, kHugePage},                   // exactly one page
      {base, kHugePage - 1, base, 0},                       // one byte short
      {base + 1, kHugePage, base + kHugePage, 0},           // straddles a boundary
      {base + 16, 4 * kHugePage, base + kHugePage, 3 * kHugePage},
      {base - 4096, kHugePage + 4096, base, kHugePage},     // ends on a boundary
      {base, 0, base, 0},
      {UINTPTR_MAX - 4095, 4000, 0, 0},                     // rounding up would wrap
  };
  for (const Case &c : cases) {
    const vxmex::PageSpan s = vxmex::huge_pages_inside(reinterpret_cast<const void *>(c.p), c.n);
    EXPECT_EQ(s.bytes, c.bytes) << std::hex << c.p << " + " << c.n;
    if (c.bytes) {
      EXPECT_EQ(s.begin, c.begin) << std::hex << c.p << " + " << c.n;
    }
  }
}

TEST(UnfilledResults, PsiEveryElementWritten) {
  // Points cycle through a table whose values a small call gives.
  std::vector<double> table;
  for (int i = 0; i < 61; ++i) table.push_back(i == 0 ? 0.0 : 0.013 * i * i);
  const Array small = doubles({1, table.size()}, table);
  const std::vector<double> psi0 = first_result("nq_psi", 1, {small.get()});
  const Array orders = row({0, 1, 2});
  const std::vector<double> runs = first_result("nq_psi", 1, {orders.get(), small.get()});
  ASSERT_EQ(runs.size(), 3 * table.size());
  for (const auto &shape : kShapes) {
    const std::size_t n = count_of(shape);
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = table[i % table.size()];
    const Array big = doubles(shape, x);
    const std::vector<double> y = first_result("nq_psi", 1, {big.get()});
    ASSERT_EQ(y.size(), n);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i) wrong += y[i] != psi0[i % table.size()];
    EXPECT_EQ(wrong, 0u) << "digamma, " << n << " points";
    const std::vector<double> z = first_result("nq_psi", 1, {orders.get(), big.get()});
    ASSERT_EQ(z.size(), 3 * n);
    wrong = 0;
    for (std::size_t i = 0; i < 3 * n; ++i) wrong += z[i] != runs[i % runs.size()];
    EXPECT_EQ(wrong, 0u) << "orders 0..2, " << n << " points";
  }
}

TEST(UnfilledResults, ComponentsEveryElementWritten) {
  for (const auto &shape : kShapes) {
    const std::size_t n = count_of(shape);
    const std::vector<double> bw = vxmex::reference::random_mask(n, 0.45, 11);
    const Array img = doubles(shape, bw), conn = scalar(26);
    const std::vector<double> l = first_result("vx_components", 2, {img.get(), conn.get()});
    EXPECT_EQ(l, vxmex::reference::flood_fill(triple(shape), bw, 26).l) << n << " voxels";
  }
}

TEST(UnfilledResults, MorphEveryElementWritten) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const auto &shape : kShapes) {
    const std::size_t n = count_of(shape);
    std::vector<double> x(n);
    for (double &v : x) v = u(gen);
    const Array img = doubles(shape, x);
    const bool three = shape.size() == 3;
    const std::vector<std::size_t> kd = three ? std::vector<std::size_t>{3, 3, 3}
                                              : std::vector<std::size_t>{3, 3};
    // A flat box (its own path) and weights (the general path).
    std::vector<double> flat(count_of(kd), 1.0), weights(count_of(kd));
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 0.5 + 0.1 * double(i % 5);
    for (const auto &[k, dilate] : {std::pair{flat, true}, std::pair{weights, false}}) {
      const Array ker = doubles(kd, k), op = text(dilate ? "dilate" : "erode");
      const std::vector<double> y = first_result("vx_morph", 1, {img.get(), ker.get(), op.get()});
      EXPECT_EQ(y, vxmex::reference::literal_fold(x, triple(shape), k, triple(kd), dilate))
          << (dilate ? "flat dilation, " : "weighted erosion, ") << n << " voxels";
    }
  }
}
