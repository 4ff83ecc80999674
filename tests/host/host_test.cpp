// The stand-in host itself: export checks, unwinding, reclaiming, leak
// reports and the array calls the modules rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "vxhost.h"

using namespace vxhost;

TEST(Loader, ChecksExportsAndVersion) {
  Module ok(module_path("fixture_leak"));
  EXPECT_EQ(ok.version(), "MATLAB R14 native");
  try {
    Module bad(module_path("fixture_extra"));
    FAIL() << "a module with a third export was accepted";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("fixture_extra_symbol"), std::string::npos) << e.what();
  }
}

TEST(Loader, ErrorUnwindsAndReclaims) {
  Module m(module_path("fixture_fail"));
  Result r = m.call(1, {});
  EXPECT_EQ(r.error, "fixture_fail: stopped");
  EXPECT_EQ(r.printed, "before");
  EXPECT_TRUE(r.out.empty());  // the created result is dropped
}

TEST(Loader, ReportsScratchLeftAfterNormalReturn) {
  Module m(module_path("fixture_leak"));
  Array a = doubles({3, 2});
  Result kept = m.call(1, {a.get()});
  ASSERT_FALSE(kept.failed()) << kept.error;
  EXPECT_EQ(kept.leaked, 1u);
  ASSERT_EQ(kept.out.size(), 1u);
  EXPECT_EQ(values(kept.out[0].get()), std::vector<double>{3});

  Result freed = m.call(1, {a.get(), a.get()});
  EXPECT_EQ(freed.leaked, 0u);
  EXPECT_EQ(freed.printed, "freed 2\n");
}

TEST(Arrays, ShapesClassesAndText) {
  Result r = run_in_host([] {
    const mwSize d[4] = {2, 3, 1, 1};
    mxArray *a = mxCreateNumericArray(4, d, mxDOUBLE_CLASS, mxREAL);
    EXPECT_EQ(mxGetNumberOfDimensions(a), 2u);
    EXPECT_EQ(mxGetN(a), 3u);
    const mwSize e[3] = {2, 3, 4};
    mxArray *b = mxCreateNumericArray(3, e, mxDOUBLE_CLASS, mxREAL);
    EXPECT_EQ(mxGetM(b), 2u);
    EXPECT_EQ(mxGetN(b), 12u);
    EXPECT_EQ(mxGetPr(mxCreateDoubleMatrix(0, 5, mxREAL)), nullptr);
    EXPECT_EQ(mxGetScalar(mxCreateDoubleScalar(-2.5)), -2.5);
    EXPECT_TRUE(mxIsInf(-mxGetInf()));
    EXPECT_TRUE(mxIsNaN(mxGetInf() - mxGetInf()));
  });
  EXPECT_FALSE(r.failed()) << r.error;
  EXPECT_EQ(r.live_arrays, 3u + 1u);  // created in the call, never returned

  // Large data lives in a mapping of its own: zeroed, writable end to end.
  Result big = run_in_host([] {
    const mwSize d[3] = {256, 128, 64};
    mxArray *a = mxCreateNumericArray(3, d, mxDOUBLE_CLASS, mxREAL);
    double *p = mxGetPr(a);
    EXPECT_EQ(p[0], 0.0);
    EXPECT_EQ(p[256 * 128 * 64 - 1], 0.0);
    p[256 * 128 * 64 - 1] = 1.5;
  });
  EXPECT_FALSE(big.failed()) << big.error;

  Array word = text("dilate");
  char buf[5];
  EXPECT_EQ(mxGetString(word.get(), buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "dila");
  char whole[7];
  EXPECT_EQ(mxGetString(word.get(), whole, sizeof whole), 0);
  EXPECT_STREQ(whole, "dilate");

  Array two = chars({"ab", "cd"});
  EXPECT_EQ(mxGetM(two.get()), 2u);
  EXPECT_TRUE(mxIsChar(two.get()));
  EXPECT_FALSE(mxIsNumeric(two.get()));
  EXPECT_TRUE(mxIsNumeric(of_class(mxINT8_CLASS, {1, 1}).get()));
  EXPECT_FALSE(mxIsNumeric(of_class(mxLOGICAL_CLASS, {1, 1}).get()));
  EXPECT_TRUE(mxIsComplex(complex_doubles({1, 1}).get()));
  EXPECT_TRUE(mxIsSparse(sparse_doubles(3, 3).get()));
}

// Unfilled arrays: shaped as the zeroed ones; below the mapping size every
// byte holds the fill pattern, so that results a module leaves partly
// unwritten show.
TEST(Arrays, UnfilledHoldThePattern) {
  Result r = run_in_host([] {
    const mwSize d[3] = {3, 5, 1};
    mxArray *a = mxCreateUninitNumericArray(3, d, mxDOUBLE_CLASS, mxREAL);
    EXPECT_EQ(mxGetNumberOfDimensions(a), 2u);
    EXPECT_EQ(mxGetN(a), 5u);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(mxGetPr(a));
    std::size_t other = 0;
    for (std::size_t i = 0; i < 15 * sizeof(double); ++i) other += bytes[i] != 0xA5;
    EXPECT_EQ(other, 0u);
    mxArray *m = mxCreateUninitNumericMatrix(4, 2, mxDOUBLE_CLASS, mxREAL);
    EXPECT_EQ(mxGetM(m), 4u);
    EXPECT_EQ(mxGetN(m), 2u);
    EXPECT_TRUE(mxIsDouble(m));
    EXPECT_EQ(mxGetPr(mxCreateUninitNumericMatrix(0, 3, mxDOUBLE_CLASS, mxREAL)), nullptr);
  });
  EXPECT_FALSE(r.failed()) << r.error;
}

// Memory the host cannot give: mxMalloc, mxCalloc and array creation raise
// the host's error, a failing mxRealloc returns NULL and keeps the block
// (or raises, when asked to).  fixture_leak with two arguments makes four
// allocations: mxMalloc, mxCalloc, mxRealloc, mxCreateDoubleScalar.
TEST(Memory, FailsTheChosenAllocationAsHostsDo) {
  Module m(module_path("fixture_leak"));
  Array a = doubles({3, 2});
  struct Case {
    std::size_t nth;
    ReallocFailure how;
    const char *error;     // "" when the call completes
    std::size_t leaked;
  };
  const Case cases[] = {
      {1, ReallocFailure::returns_null, kOutOfMemory, 0},
      {2, ReallocFailure::returns_null, kOutOfMemory, 0},
      {3, ReallocFailure::returns_null, "", 1},  // the fixture drops the old block
      {3, ReallocFailure::raises, kOutOfMemory, 0},
      {4, ReallocFailure::returns_null, kOutOfMemory, 0},
      {5, ReallocFailure::returns_null, "", 0},  // there is no fifth
  };
  for (const Case &c : cases) {
    fail_allocation(c.nth, c.how);
    Result r = m.call(1, {a.get(), a.get()});
    fail_allocation(0);
    SCOPED_TRACE(c.nth);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.failure_injected, c.nth <= 4);
    EXPECT_EQ(r.out.size(), r.failed() ? 0u : 1u);
    EXPECT_EQ(r.leaked, c.leaked);
    Result again = m.call(1, {a.get(), a.get()});
    EXPECT_FALSE(again.failed()) << again.error;
    EXPECT_EQ(again.allocations, 4u);
    EXPECT_FALSE(again.failure_injected);
  }

  // Sizes whose byte count does not fit raise the same error; nothing is
  // allocated for them.
  Result huge = run_in_host([] {
    const mwSize d[4] = {1 << 16, 1 << 16, 1 << 16, 1 << 16};
    mxCreateNumericArray(4, d, mxDOUBLE_CLASS, mxREAL);
  });
  EXPECT_EQ(huge.error, kOutOfMemory);
}
