// Instruction-set detection shared by the kernels.
//
// SSE2 is a build-time baseline (x86-64 always has it; the i386 build
// asks for it).  AVX is chosen at run time, so one binary runs on every
// x86 processor and uses the wider registers where they exist.
#ifndef VXMEX_KERNEL_SIMD_H
#define VXMEX_KERNEL_SIMD_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && defined(__SSE2__)
#include <immintrin.h>
#define VXMEX_HAVE_AVX 1
// Marks a function compiled for AVX whatever the build's baseline (GCC
// and clang alike; the function must only run where best_isa() says avx).
#define VXMEX_TARGET_AVX __attribute__((target("avx")))
#else
#define VXMEX_HAVE_AVX 0
#endif

namespace vxmex {

enum class Isa { scalar, sse2, avx };

inline Isa best_isa() {
#if VXMEX_HAVE_AVX
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx")) return Isa::avx;
#endif
#if defined(__SSE2__)
  return Isa::sse2;
#else
  return Isa::scalar;
#endif
}

// Whether the processor has the popcount instruction (x86 processors
// before about 2008 do not).
inline bool has_popcnt() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

// MXCSR bits FZ (flush results to zero) and DAZ (treat subnormal inputs
// as zero), which a host may set.
constexpr unsigned kMxcsrFlushBits = 0x8000u | 0x0040u;

// Whether the processor flushes subnormals: then 1 * x is not always x.
inline bool flushes_subnormals() {
#if defined(__SSE2__)
  return (_mm_getcsr() & kMxcsrFlushBits) != 0;
#else
  return false;
#endif
}

}  // namespace vxmex

#endif
