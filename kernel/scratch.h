// One block of kernel scratch, owned: released when the holder goes out of
// scope, so every early return on a refused allocation frees what the
// kernel holds.
#ifndef VXMEX_KERNEL_SCRATCH_H
#define VXMEX_KERNEL_SCRATCH_H

#include <cstddef>
#include <cstdint>

#include "allocator.h"

namespace vxmex {

template <class T>
class Scratch {
 public:
  explicit Scratch(Allocator &a) : alloc_(a) {}
  ~Scratch() {
    if (block_) alloc_.release(block_);
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;

  // Makes the block n elements long, keeping its first elements.  On
  // refusal returns false and keeps the old block (still owned here).
  bool resize(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) return false;
    void *p = block_ ? alloc_.reallocate(block_, n * sizeof(T)) : alloc_.allocate(n * sizeof(T));
    if (!p) return false;
    block_ = static_cast<T *>(p);
    return true;
  }

  // A fresh block of n elements of which only parts may be touched (see
  // Allocator::allocate_sparse), in place of any block held.
  bool take_sparse(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) return false;
    void *p = alloc_.allocate_sparse(n * sizeof(T));
    if (!p) return false;
    if (block_) alloc_.release(block_);
    block_ = static_cast<T *>(p);
    return true;
  }

  T *get() const { return block_; }

 private:
  Allocator &alloc_;
  T *block_ = nullptr;
};

}  // namespace vxmex

#endif
