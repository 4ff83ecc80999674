// What the suites lean on: the test allocator refuses exactly the request
// it is told to and counts what is out, the environment guard puts the
// variable back.  A test allocator that never refused would make every
// refusal test pass without testing anything.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/env_guard.h"
#include "tests/support/messages.h"
#include "tests/support/test_allocator.h"

TEST(TestAllocator, RefusesTheNthRequestAndCountsWhatIsOut) {
  vxtest::TestAllocator a(3);
  void *p = a.allocate(16);
  void *q = a.allocate_sparse(32);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(a.reallocate(p, 64), nullptr);  // the third request
  EXPECT_TRUE(a.refused());
  EXPECT_TRUE(a.refused_reallocate());
  EXPECT_EQ(a.held(), 2);  // p is still out
  void *r = a.reallocate(p, 64);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(a.held(), 2);
  a.release(r);
  a.release(q);
  EXPECT_EQ(a.held(), 0);
  EXPECT_EQ(a.requests(), 4);
  EXPECT_EQ(a.sparse_requests(), 1);
  EXPECT_EQ(a.last_request(), 64u);
  EXPECT_EQ(a.largest_request(), 64u);
  EXPECT_NONFATAL_FAILURE(a.release(q), "not out");
  vxtest::TestAllocator never;
  for (int i = 0; i < 5; ++i) never.release(never.allocate(8));
  EXPECT_FALSE(never.refused());
}

TEST(EnvGuard, RestoresOrUnsets) {
  const char *name = "VXMEX_SUPPORT_TEST_VARIABLE";
  unsetenv(name);
  {
    vxtest::EnvGuard g(name, "1");
    EXPECT_STREQ(std::getenv(name), "1");
    g.set("two");
    EXPECT_STREQ(std::getenv(name), "two");
  }
  EXPECT_EQ(std::getenv(name), nullptr);
  setenv(name, "kept", 1);
  {
    vxtest::EnvGuard g(name, nullptr);
    EXPECT_EQ(std::getenv(name), nullptr);
  }
  EXPECT_STREQ(std::getenv(name), "kept");
  unsetenv(name);
}

TEST(Messages, NoMemoryText) {
  using vxtest::messages::is_no_memory;
  EXPECT_TRUE(is_no_memory("vx_morph", "vx_morph: failed to allocate 4096 bytes of memory"));
  EXPECT_FALSE(is_no_memory("vx_morph", "vx_morph: failed to allocate  bytes of memory"));
  EXPECT_FALSE(is_no_memory("vx_morph", "vx_morph: failed to allocate 4k bytes of memory"));
  EXPECT_FALSE(is_no_memory("nq_psi", "vx_morph: failed to allocate 4096 bytes of memory"));
}
