// The pass on several threads: the output is cut into blocks of planes (a
// 3-D image with enough of them) or of rows of every plane (a 2-D image, or
// few planes), and each path computes one block, a Part, with scratch of
// its own.  The scratch of every block is taken in one request on the
// calling thread, before any worker starts; workers see plain pointers.
// Each output voxel is computed by the same steps whatever the blocks, so
// the result does not depend on the thread count.
#ifndef VXMEX_MORPH_PARTS_H
#define VXMEX_MORPH_PARTS_H

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "../kernel/allocator.h"
#include "../kernel/threads.h"
#include "../kernel/types.h"
#include "scratch.h"

namespace vxmex::morph::detail {

// Output rows [j0, j1) of planes [k0, k1).
struct Part {
  index_t j0, j1, k0, k1;
};

inline Part whole(Triple d) { return Part{0, d.ny, 0, d.nz}; }

// Work per block, in voxels times row steps per voxel (a row step takes
// about 0.1 ns per voxel), below which a thread costs more than it saves:
// starting and joining one takes about 50 us here, and its caches start
// cold (measured: 2-D and 3-D images of 2^16 to 2^24 voxels, every path,
// on one thread and on eight, are never slower on eight).
constexpr index_t kMinWorkPerThread = index_t{4} << 20;

// A split of the output into blocks of planes or of rows.
struct Split {
  Plan plan;
  bool planes;
  index_t units;  // planes or rows
  index_t blocks() const { return blocks_of(units, plan); }
  // Rows of a plane that one block holds at most.
  index_t rows_per_block(Triple d) const {
    return planes ? d.ny : vxmex::detail::block_size(units, plan);
  }
  Part part(Triple d, index_t begin, index_t end) const {
    return planes ? Part{0, d.ny, begin, end} : Part{begin, end, 0, d.nz};
  }
};

// Blocks of planes when there are enough planes for every thread (rows
// when the path pays less for the rows that neighbouring blocks share
// than for shared planes, and there are enough rows).  steps: row steps
// per voxel, for the cut-off.
inline Split split_of(Triple d, int threads, index_t steps, bool rows_first,
                      index_t min_work = kMinWorkPerThread) {
  const index_t enough = 4 * index_t(threads);
  Split s;
  s.planes = rows_first ? !(d.ny >= enough || d.ny >= d.nz) : (d.nz >= enough || d.nz >= d.ny);
  s.units = s.planes ? d.nz : d.ny;
  const double unit_work = double(d.nx) * double(s.planes ? d.ny : d.nz) * double(steps);
  s.plan.threads = threads;
  s.plan.min_block = std::max<index_t>(1, index_t(double(min_work) / std::max(1.0, unit_work)));
  return s;
}

// One request for the scratch of every block: slot s at get(s), each of
// per doubles rounded up to whole cache lines.  None (ok() false, get()
// null, nothing asked) for per = 0; none either when the total is over the
// limit or the allocator refuses.
class SlotScratch {
 public:
  SlotScratch(Allocator &alloc, index_t slots, std::size_t per)
      : stride_(sat_add(per, 7) / 8 * 8), mem_(alloc) {
    const std::size_t n = sat_mul(stride_, std::size_t(slots));
    if (per > 0 && n <= kScratchLimitDoubles) mem_.resize(n);
  }
  bool ok() const { return mem_.get() != nullptr; }
  double *get(index_t slot) const { return ok() ? mem_.get() + stride_ * std::size_t(slot) : nullptr; }

 private:
  std::size_t stride_;
  Scratch<double> mem_;
};

// path(part, scratch) -> bool for every block of split, on its threads;
// false when a block returned false.
template <class Path>
bool run_parts(const Split &split, Triple d, const SlotScratch &mem, const Path &path) {
  std::atomic<bool> all{true};
  parallel_for(split.units, split.plan, [&](index_t begin, index_t end, index_t slot) {
    if (!path(split.part(d, begin, end), mem.get(slot)))
      all.store(false, std::memory_order_relaxed);
    return Status::ok;
  });
  return all.load();
}

}  // namespace vxmex::morph::detail

#endif
