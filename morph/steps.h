// The two fold steps and their identities.
//
//   dilation  o = (o > p) ? o : p      (x86 maxpd(o, p))
//   erosion   o = (o > p) ? p : o      (x86 minpd(p, o))
//
// The comparison is the ordered one, so a NaN product wins a dilation step
// and loses an erosion step, and on a tie dilation takes the product while
// erosion keeps the running value.  The vector forms give the same bits
// lane by lane.  The AVX forms are compiled for AVX alone and are only
// called from code that checked the processor.
#ifndef VXMEX_MORPH_STEPS_H
#define VXMEX_MORPH_STEPS_H

#include "../kernel/simd.h"

namespace vxmex::morph::detail {

struct Dilate {
  static double step(double o, double p) { return (o > p) ? o : p; }
  // Never changes an extreme over a non-empty set of values without NaN.
  static double identity() { return -__builtin_inf(); }
#if defined(__SSE2__)
  static __m128d step(__m128d o, __m128d p) { return _mm_max_pd(o, p); }
#endif
};

struct Erode {
  static double step(double o, double p) { return (o > p) ? p : o; }
  static double identity() { return __builtin_inf(); }
#if defined(__SSE2__)
  static __m128d step(__m128d o, __m128d p) { return _mm_min_pd(p, o); }
#endif
};

#if VXMEX_HAVE_AVX
VXMEX_TARGET_AVX inline __m256d avx_step(Dilate, __m256d o, __m256d p) {
  return _mm256_max_pd(o, p);
}
VXMEX_TARGET_AVX inline __m256d avx_step(Erode, __m256d o, __m256d p) {
  return _mm256_min_pd(p, o);
}
#endif

}  // namespace vxmex::morph::detail

#endif
