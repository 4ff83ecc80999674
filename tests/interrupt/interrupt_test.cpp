// Ctrl-C during a call, through the stand-in host, which answers
// utIsInterruptPending as MATLAB does: from a chosen poll of the call on.
// Every path of every module, on one thread and on four: a call that was
// interrupted returns empty (0x0) results, holds no memory and no array
// beyond them, and stops polling at the first yes; a call that was not is
// the whole result; and the next call is right again.  The i386 modules do
// not look for the host's interrupt: their calls run to the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/host/same_result.h"
#include "tests/reference/random_mask.h"
#include "tests/support/env_guard.h"
#include "tests/support/messages.h"
#include "vxhost.h"

using namespace vxhost;

namespace {

constexpr bool kLooksForInterrupts = sizeof(void *) == 8;

struct Case {
  const char *module;
  const char *what;
  int nlhs;
  std::vector<Array> args;
};

using vxmex::reference::random_uniform;

std::vector<double> ball(int r) {
  std::vector<double> v;
  for (int k = -r; k <= r; ++k)
    for (int j = -r; j <= r; ++j)
      for (int i = -r; i <= r; ++i) v.push_back(i * i + j * j + k * k <= r * r ? 1.0 : 0.0);
  return v;
}

template <class... A>
std::vector<Array> list(A &&...a) {
  std::vector<Array> v;
  (v.push_back(std::move(a)), ...);
  return v;
}

std::vector<double> ones(std::size_t n) { return std::vector<double>(n, 1.0); }

// The orders k0:k1.
Array orders(int k0, int k1) {
  std::vector<double> k;
  for (int i = k0; i <= k1; ++i) k.push_back(i);
  return row(k);
}

std::vector<Case> cases() {
  using vxmex::reference::random_mask;
  const std::vector<double> img3 = random_uniform(64 * 64 * 64, 0, 1, 9), img2 = random_uniform(512 * 512, 0, 1, 10);
  std::vector<Case> c;
  auto add = [&](const char *module, const char *what, int nlhs, std::vector<Array> args) {
    c.push_back(Case{module, what, nlhs, std::move(args)});
  };
  add("nq_psi", "digamma", 1, list(row(random_uniform(300000, 0, 100, 1))));
  add("nq_psi", "orders 0:3", 1, list(orders(0, 3), row(random_uniform(100000, 0, 100, 2))));
  add("nq_psi", "orders 100:104", 1, list(orders(100, 104), row(random_uniform(50000, 50, 150, 3))));
  add("nq_psi", "orders 0:299", 1, list(orders(0, 299), row(random_uniform(1500, 1000, 2000, 4))));
  add("nq_psi", "order 10 alone", 1, list(row({10}), row(random_uniform(100000, 0, 100, 5))));
  add("vx_components", "3-D, 26", 2,
      list(doubles({96, 96, 96}, random_mask(96 * 96 * 96, 0.5, 6)), scalar(26)));
  add("vx_components", "3-D, 6", 2,
      list(doubles({128, 64, 64}, random_mask(128 * 64 * 64, 0.3, 7)), scalar(6)));
  add("vx_components", "2-D, 26", 2, list(doubles({1024, 768}, random_mask(1024 * 768, 0.5, 8)), scalar(26)));
  add("vx_morph", "weighted 5x5x5", 1,
      list(doubles({64, 64, 64}, img3), doubles({5, 5, 5}, random_uniform(125, 0, 1, 11)), text("dilate")));
  add("vx_morph", "flat box 7x7x7", 1, list(doubles({64, 64, 64}, img3), doubles({7, 7, 7}, ones(343)), text("erode")));
  add("vx_morph", "flat ball, radius 3", 1,
      list(doubles({64, 64, 64}, img3), doubles({7, 7, 7}, ball(3)), text("dilate")));
  add("vx_morph", "2-D flat box 9x9", 1, list(doubles({512, 512}, img2), doubles({9, 9}, ones(81)), text("dilate")));
  add("vx_morph", "2-D weighted 5x5", 1,
      list(doubles({512, 512}, img2), doubles({5, 5}, random_uniform(25, 0, 1, 12)), text("erode")));
  return c;
}

std::vector<const mxArray *> pointers(const std::vector<Array> &args) {
  std::vector<const mxArray *> p;
  for (const Array &a : args) p.push_back(a.get());
  return p;
}

class Interrupt : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override { threads_ = std::make_unique<vxtest::EnvGuard>("VXMEX_NUM_THREADS", GetParam()); }
  void TearDown() override {
    interrupt_at_poll(0);
    threads_.reset();
  }

 private:
  std::unique_ptr<vxtest::EnvGuard> threads_;
};

TEST_P(Interrupt, EmptiesTheResultsAndTheNextCallIsRight) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(std::string(c.module) + ", " + c.what + ", threads " + GetParam());
    const Module m(module_path(c.module));
    const std::vector<const mxArray *> args = pointers(c.args);
    interrupt_at_poll(0);
    const Result clean = m.call(c.nlhs, args);
    ASSERT_FALSE(clean.failed()) << clean.error;
    ASSERT_EQ(clean.out.size(), std::size_t(c.nlhs));
    EXPECT_FALSE(clean.interrupted);
    if (!kLooksForInterrupts) {
      EXPECT_EQ(clean.polls, 0u);
      continue;
    }
    ASSERT_GT(clean.polls, 0u);
    // The first poll, one in the middle and the last of the clean call's
    // (on several threads a call polls as often as the calling thread
    // takes chunks, so that one may not come).
    for (std::size_t n : {std::size_t(1), (clean.polls + 1) / 2, clean.polls}) {
      SCOPED_TRACE("interrupt at poll " + std::to_string(n) + " of " + std::to_string(clean.polls));
      interrupt_at_poll(n);
      const Result r = m.call(c.nlhs, args);
      interrupt_at_poll(0);
      ASSERT_FALSE(r.failed()) << r.error;
      if (n == 1) {
        EXPECT_TRUE(r.interrupted);
      }
      if (r.interrupted) {
        EXPECT_EQ(r.polls, n);  // the yes is passed on: nobody polls again
        ASSERT_EQ(r.out.size(), std::size_t(c.nlhs));
        for (const Array &a : r.out) EXPECT_EQ(dims(a.get()), (std::vector<std::size_t>{0, 0}));
        EXPECT_EQ(r.leaked, 0u);
        EXPECT_EQ(r.live_arrays, 0u);
      } else {
        vxtest::expect_same(r, clean);
      }
      vxtest::expect_same(m.call(c.nlhs, args), clean);
    }
  }
}

// A call with an interrupt already pending does no work; the argument
// checks come first, whatever the host has pending.
TEST_P(Interrupt, PendingBeforeTheCall) {
  if (!kLooksForInterrupts) GTEST_SKIP() << "the i386 modules do not look for interrupts";
  interrupt_at_poll(1);
  const Module psi(module_path("nq_psi"));
  const Result r = psi.call(1, {row(random_uniform(1000000, 0, 100, 13)).get()});
  EXPECT_TRUE(r.interrupted);
  EXPECT_EQ(r.polls, 1u);
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_EQ(dims(r.out[0].get()), (std::vector<std::size_t>{0, 0}));
  const Module morph(module_path("vx_morph"));
  const Result bad = morph.call(1, {scalar(1).get(), scalar(1).get(), text("dil").get()});
  EXPECT_EQ(bad.error, vxtest::messages::vx_morph::kFunctionValue);
  EXPECT_EQ(bad.polls, 0u);
}

INSTANTIATE_TEST_SUITE_P(Threads, Interrupt, ::testing::Values("1", "4"));

}  // namespace
