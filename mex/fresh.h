// Fresh memory at the cost the host pays for its own results: result
// arrays that the kernel fills are created without zeroing, and large
// blocks (results and scratch) are offered transparent huge pages before
// anything touches them, so that they fault in 2 MiB at a time, not 4 KiB.
#ifndef VXMEX_MEX_FRESH_H
#define VXMEX_MEX_FRESH_H

#include <cstddef>
#include <cstdint>

#if defined(__has_include)
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif
#endif

#include "mex.h"

namespace vxmex {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below this a block holds at most one whole huge page, often none.
constexpr std::size_t kAdviseFrom = std::size_t(4) << 20;

// The whole huge pages inside [p, p + n): their first byte and length, or
// a length of 0 when there is none.
struct PageSpan {
  std::uintptr_t begin;
  std::size_t bytes;
};

inline PageSpan huge_pages_inside(const void *p, std::size_t n) {
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = (start + n) / kHugePage * kHugePage;
  if (first < start || last <= first) return PageSpan{first, 0};
  return PageSpan{first, static_cast<std::size_t>(last - first)};
}

// Asks for huge pages on a block of at least kAdviseFrom bytes.  Advice
// only: where the system has none or declines, nothing changes.
inline void advise_huge_pages(void *p, std::size_t n) {
#ifdef MADV_HUGEPAGE
  if (!p || n < kAdviseFrom) return;
  const PageSpan s = huge_pages_inside(p, n);
  if (s.bytes) madvise(reinterpret_cast<void *>(s.begin), s.bytes, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

// A real double array of ndim sizes whose elements hold anything: only for
// results of which the kernel writes every element before the call ends
// (or the call ends in an error, which discards it).
inline mxArray *unfilled_doubles(mwSize ndim, const mwSize *dims) {
  std::size_t count = 1;
  for (mwSize i = 0; i < ndim; ++i) count *= static_cast<std::size_t>(dims[i]);
  // Some hosts declare dims without const; none writes to it.
  mxArray *a = mxCreateUninitNumericArray(ndim, const_cast<mwSize *>(dims), mxDOUBLE_CLASS, mxREAL);
  advise_huge_pages(mxGetPr(a), count * sizeof(double));
  return a;
}

// The same for an m-by-n matrix.
inline mxArray *unfilled_double_matrix(mwSize m, mwSize n) {
  const mwSize dims[2] = {m, n};
  return unfilled_doubles(2, dims);
}

}  // namespace vxmex

#endif
