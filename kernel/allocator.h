// Where kernels get their scratch memory.
//
// A kernel that needs scratch takes an Allocator and frees everything it
// took before it returns.  Every call may fail: allocate and reallocate
// return nullptr then (reallocate leaving the old block valid and owned by
// the caller), and the kernel releases what it holds and reports
// Status::no_memory.  heap_allocator() serves C++ callers; the MEX
// gateways pass one backed by the host's memory routines.
#ifndef VXMEX_KERNEL_ALLOCATOR_H
#define VXMEX_KERNEL_ALLOCATOR_H

#include <cstddef>
#include <cstdlib>

#include "status.h"

namespace vxmex {

class Allocator {
 public:
  virtual void *allocate(std::size_t bytes) = 0;
  // A block of which only scattered parts may ever be touched.  A host
  // that offers large blocks huge pages does not offer this one any, since
  // every part touched would fault in a whole huge page.
  virtual void *allocate_sparse(std::size_t bytes) { return allocate(bytes); }
  virtual void *reallocate(void *block, std::size_t bytes) = 0;
  virtual void release(void *block) = 0;

 protected:
  ~Allocator() = default;
};

class HeapAllocator final : public Allocator {
 public:
  void *allocate(std::size_t bytes) override { return std::malloc(bytes ? bytes : 1); }
  void *reallocate(void *block, std::size_t bytes) override {
    return std::realloc(block, bytes ? bytes : 1);
  }
  void release(void *block) override { std::free(block); }
};

inline Allocator &heap_allocator() {
  static HeapAllocator heap;
  return heap;
}

}  // namespace vxmex

#endif
