// GoogleTest check that two calls through the stand-in host gave the same
// results, bit for bit (for cases where no NaN comes out), the first with
// nothing left unfreed.
#ifndef VXMEX_TESTS_HOST_SAME_RESULT_H
#define VXMEX_TESTS_HOST_SAME_RESULT_H

#include <gtest/gtest.h>

#include "vxhost.h"

namespace vxtest {

inline void expect_same(const vxhost::Result &got, const vxhost::Result &want) {
  ASSERT_FALSE(got.failed()) << got.error;
  ASSERT_EQ(got.out.size(), want.out.size());
  for (std::size_t i = 0; i < got.out.size(); ++i) {
    EXPECT_EQ(vxhost::dims(got.out[i].get()), vxhost::dims(want.out[i].get()));
    EXPECT_EQ(vxhost::values(got.out[i].get()), vxhost::values(want.out[i].get()));
  }
  EXPECT_EQ(got.leaked, 0u);
  EXPECT_EQ(got.live_arrays, 0u);
}

}  // namespace vxtest

#endif
