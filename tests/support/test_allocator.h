// An allocator for tests: heap blocks, the n-th request refused, and a
// count of what is out.
//
//   vxtest::TestAllocator alloc(3);   // refuses the third request (0: none)
//   ... call the kernel with it ...
//   EXPECT_EQ(alloc.held(), 0);       // everything given back
//
// Requests are allocate, allocate_sparse and reallocate, counted from 1.
// A refused reallocate leaves the old block out.  Releasing or
// reallocating a block that is not out is a test failure.
#ifndef VXMEX_TESTS_SUPPORT_TEST_ALLOCATOR_H
#define VXMEX_TESTS_SUPPORT_TEST_ALLOCATOR_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <set>

#include "kernel/allocator.h"

namespace vxtest {

class TestAllocator final : public vxmex::Allocator {
 public:
  explicit TestAllocator(int fail_at = 0) : fail_at_(fail_at) {}
  TestAllocator(const TestAllocator &) = delete;
  TestAllocator &operator=(const TestAllocator &) = delete;
  ~TestAllocator() {
    for (void *p : out_) std::free(p);
  }

  void *allocate(std::size_t bytes) override { return fresh(bytes, false); }
  void *allocate_sparse(std::size_t bytes) override { return fresh(bytes, true); }
  void *reallocate(void *block, std::size_t bytes) override {
    if (block && out_.count(block) == 0) {
      ADD_FAILURE() << "reallocate of a block that is not out";
      return nullptr;
    }
    if (refuse(bytes)) {
      refused_reallocate_ = true;
      return nullptr;
    }
    void *p = std::realloc(block, bytes ? bytes : 1);
    if (p) {
      out_.erase(block);
      out_.insert(p);
    }
    return p;
  }
  void release(void *block) override {
    if (out_.erase(block) == 0) {
      ADD_FAILURE() << "release of a block that is not out";
      return;
    }
    std::free(block);
  }

  int requests() const { return requests_; }        // so far, refused ones included
  int held() const { return static_cast<int>(out_.size()); }  // blocks out now
  bool refused() const { return refused_; }
  bool refused_reallocate() const { return refused_reallocate_; }  // the refused one a reallocate
  int sparse_requests() const { return sparse_; }
  std::size_t last_request() const { return last_; }  // bytes
  std::size_t largest_request() const { return largest_; }

 private:
  bool refuse(std::size_t bytes) {
    ++requests_;
    last_ = bytes;
    largest_ = std::max(largest_, bytes);
    if (requests_ != fail_at_) return false;
    refused_ = true;
    return true;
  }
  void *fresh(std::size_t bytes, bool sparse) {
    sparse_ += sparse;
    if (refuse(bytes)) return nullptr;
    void *p = std::malloc(bytes ? bytes : 1);
    if (p) out_.insert(p);
    return p;
  }

  int fail_at_;
  int requests_ = 0, sparse_ = 0;
  bool refused_ = false, refused_reallocate_ = false;
  std::size_t last_ = 0, largest_ = 0;
  std::set<void *> out_;
};

}  // namespace vxtest

#endif
