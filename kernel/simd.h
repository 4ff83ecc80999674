// Instruction-set detection shared by the kernels, and the one choice of
// a call's instruction set.
//
// SSE2 is a build-time baseline (x86-64 always has it; the i386 build
// asks for it).  AVX is chosen at run time, so one binary runs on every
// x86 processor and uses the wider registers where they exist.
//
//   Isa chosen_isa()
//       the instruction set a kernel call uses: the best the processor
//       has (best_isa()), or a lower one that VXMEX_SIMD names: scalar,
//       sse2 or avx (exactly, in lower case).  A value the processor or
//       the build cannot run (avx without AVX, sse2 on ARM) gives the best
//       there is; any other value, or none, is ignored.  A kernel calls
//       it once per call and passes the answer down in its types.
#ifndef VXMEX_KERNEL_SIMD_H
#define VXMEX_KERNEL_SIMD_H

#include <cstdlib>
#include <cstring>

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

// In order of width: a lower one runs wherever a higher one does.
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

// The instruction set that text names (scalar, sse2, avx), into *isa;
// false for anything else.
inline bool parse_isa(const char *text, Isa *isa) {
  if (!text) return false;
  const char *names[] = {"scalar", "sse2", "avx"};
  for (int i = 0; i < 3; ++i)
    if (std::strcmp(text, names[i]) == 0) {
      *isa = static_cast<Isa>(i);
      return true;
    }
  return false;
}

inline const char *isa_name(Isa isa) {
  return isa == Isa::scalar ? "scalar" : isa == Isa::sse2 ? "sse2" : "avx";
}

inline Isa chosen_isa() {
  const Isa best = best_isa();
  Isa forced;
  if (parse_isa(std::getenv("VXMEX_SIMD"), &forced) && forced <= best) return forced;
  return best;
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
inline constexpr unsigned kMxcsrFlushBits = 0x8000u | 0x0040u;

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
