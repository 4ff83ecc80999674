// The two fold steps, their identities, and the vector forms of the steps
// for each element type.
//
//   dilation  o = (o > p) ? o : p      (x86 maxpd(o, p), maxps, pmaxub)
//   erosion   o = (o > p) ? p : o      (x86 minpd(p, o), minps, pminub)
//
// The comparison is the ordered one, so a NaN product wins a dilation step
// and loses an erosion step, and on a tie dilation takes the product while
// erosion keeps the running value.  The vector forms give the same bits
// lane by lane.
//
// A path is instantiated for one Step<T, I, dilate>: the element type
// (double, float, or uint8_t, which bool images use too), the instruction
// set, chosen once per call (do_it.h), and the operation.  V128<T> and
// V256<T> are the SSE2 and AVX registers of T; the AVX forms are compiled
// for AVX alone and only run from code that the choice of Step reached on
// a processor that has it.  AVX has no 256-bit byte steps (AVX2 has): a
// uint8_t path is Isa::avx only where the processor has AVX2 (do_it.h's
// table), and then runs the shared row loops (rows, below) on SSE2 and
// only its own loops (byte_box.h) on AVX2.
#ifndef VXMEX_MORPH_STEPS_H
#define VXMEX_MORPH_STEPS_H

#include <cstdint>
#include <limits>
#include <type_traits>

#include "../kernel/simd.h"

namespace vxmex::morph::detail {

template <class T, Isa I, bool D>
struct Step {
  using value = T;
  static constexpr Isa isa = I;
  // The instruction set of the shared row loops (row_extremes.h,
  // sliding.h): the path's, but SSE2 for bytes on AVX2.
  static constexpr Isa rows = std::is_same<T, std::uint8_t>::value && I == Isa::avx ? Isa::sse2 : I;
  static constexpr bool dilate = D;
  static T step(T o, T p) {
    if constexpr (D)
      return (o > p) ? o : p;
    else
      return (o > p) ? p : o;
  }
  // Never changes an extreme over a non-empty set of values without NaN.
  static T identity() {
    using L = std::numeric_limits<T>;
    if constexpr (L::has_infinity)
      return D ? -L::infinity() : L::infinity();
    else
      return D ? L::lowest() : L::max();
  }
  // The term of weight w and value x.  Images of bytes take flat kernels
  // only, whose applied weights are all 1.
  static T product(T w, T x) {
    if constexpr (std::numeric_limits<T>::is_integer)
      return (void)w, x;
    else
      return w * x;
  }
};

// The weight w as a path of element type T takes it: a float path rounds
// each weight to float once, to nearest (beyond the largest float to
// infinity, as the hardware does), and multiplies in float; a byte path
// takes flat kernels only, whose weights are 0 and 1.
template <class T>
T weight_as(double w) {
  if constexpr (std::numeric_limits<T>::is_integer) {
    return w == 0 ? T(0) : T(1);
  } else if constexpr (sizeof(T) < sizeof(double)) {
    // Halfway between the largest float and 2^128, which rounds to even.
    constexpr double edge = 0x1.ffffffp127, most = double(std::numeric_limits<T>::max());
    if (w >= edge) return std::numeric_limits<T>::infinity();
    if (w <= -edge) return -std::numeric_limits<T>::infinity();
    if (w > most) return T(most);
    if (w < -most) return T(-most);
    return static_cast<T>(w);
  } else {
    return w;
  }
}

template <class T, Isa I>
using Dilate = Step<T, I, true>;
template <class T, Isa I>
using Erode = Step<T, I, false>;

#if defined(__SSE2__)
template <class T>
struct V128;

template <>
struct V128<double> {
  using V = __m128d;
  static constexpr int lanes = 2;
  static V load(const double *p) { return _mm_loadu_pd(p); }
  static void store(double *p, V v) { _mm_storeu_pd(p, v); }
  static V set1(double x) { return _mm_set1_pd(x); }
  static V mul(V a, V b) { return _mm_mul_pd(a, b); }
  template <bool D>
  static V step(V o, V p) {
    if constexpr (D)
      return _mm_max_pd(o, p);
    else
      return _mm_min_pd(p, o);
  }
  // Sign bits set in the lanes that hold NaN or -0.
  static V odd(V v) {
    return _mm_or_pd(_mm_cmpunord_pd(v, v), _mm_and_pd(_mm_cmpeq_pd(v, _mm_setzero_pd()), v));
  }
  static V zero() { return _mm_setzero_pd(); }
  static V or_(V a, V b) { return _mm_or_pd(a, b); }
  static bool any(V v) { return _mm_movemask_pd(v) != 0; }
};

template <>
struct V128<float> {
  using V = __m128;
  static constexpr int lanes = 4;
  static V load(const float *p) { return _mm_loadu_ps(p); }
  static void store(float *p, V v) { _mm_storeu_ps(p, v); }
  static V set1(float x) { return _mm_set1_ps(x); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  template <bool D>
  static V step(V o, V p) {
    if constexpr (D)
      return _mm_max_ps(o, p);
    else
      return _mm_min_ps(p, o);
  }
  static V odd(V v) {
    return _mm_or_ps(_mm_cmpunord_ps(v, v), _mm_and_ps(_mm_cmpeq_ps(v, _mm_setzero_ps()), v));
  }
  static V zero() { return _mm_setzero_ps(); }
  static V or_(V a, V b) { return _mm_or_ps(a, b); }
  static bool any(V v) { return _mm_movemask_ps(v) != 0; }
};

template <>
struct V128<std::uint8_t> {
  using V = __m128i;
  static constexpr int lanes = 16;
  static V load(const std::uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const V *>(p)); }
  static void store(std::uint8_t *p, V v) { _mm_storeu_si128(reinterpret_cast<V *>(p), v); }
  static V set1(std::uint8_t x) { return _mm_set1_epi8(static_cast<char>(x)); }
  static V mul(V, V b) { return b; }  // flat kernels only: the weight is 1
  template <bool D>
  static V step(V o, V p) {
    if constexpr (D)
      return _mm_max_epu8(o, p);
    else
      return _mm_min_epu8(p, o);
  }
};
#endif

#if VXMEX_HAVE_AVX
template <class T>
struct V256;

template <>
struct V256<double> {
  using V = __m256d;
  static constexpr int lanes = 4;
  VXMEX_TARGET_AVX static V load(const double *p) { return _mm256_loadu_pd(p); }
  VXMEX_TARGET_AVX static V load_aligned(const double *p) { return _mm256_load_pd(p); }
  VXMEX_TARGET_AVX static void store(double *p, V v) { _mm256_storeu_pd(p, v); }
  VXMEX_TARGET_AVX static void store_aligned(double *p, V v) { _mm256_store_pd(p, v); }
  VXMEX_TARGET_AVX static void stream(double *p, V v) { _mm256_stream_pd(p, v); }
  VXMEX_TARGET_AVX static V set1(double x) { return _mm256_set1_pd(x); }
  VXMEX_TARGET_AVX static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  template <bool D>
  VXMEX_TARGET_AVX static V step(V o, V p) {
    if constexpr (D)
      return _mm256_max_pd(o, p);
    else
      return _mm256_min_pd(p, o);
  }
  VXMEX_TARGET_AVX static V zero() { return _mm256_setzero_pd(); }
  VXMEX_TARGET_AVX static V unord(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_UNORD_Q); }
  VXMEX_TARGET_AVX static V eq(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  VXMEX_TARGET_AVX static V and_(V a, V b) { return _mm256_and_pd(a, b); }
  VXMEX_TARGET_AVX static V or_(V a, V b) { return _mm256_or_pd(a, b); }
  VXMEX_TARGET_AVX static bool any(V v) { return _mm256_movemask_pd(v) != 0; }
};

template <>
struct V256<float> {
  using V = __m256;
  static constexpr int lanes = 8;
  VXMEX_TARGET_AVX static V load(const float *p) { return _mm256_loadu_ps(p); }
  VXMEX_TARGET_AVX static V load_aligned(const float *p) { return _mm256_load_ps(p); }
  VXMEX_TARGET_AVX static void store(float *p, V v) { _mm256_storeu_ps(p, v); }
  VXMEX_TARGET_AVX static void store_aligned(float *p, V v) { _mm256_store_ps(p, v); }
  VXMEX_TARGET_AVX static void stream(float *p, V v) { _mm256_stream_ps(p, v); }
  VXMEX_TARGET_AVX static V set1(float x) { return _mm256_set1_ps(x); }
  VXMEX_TARGET_AVX static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  template <bool D>
  VXMEX_TARGET_AVX static V step(V o, V p) {
    if constexpr (D)
      return _mm256_max_ps(o, p);
    else
      return _mm256_min_ps(p, o);
  }
  VXMEX_TARGET_AVX static V zero() { return _mm256_setzero_ps(); }
  VXMEX_TARGET_AVX static V unord(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_UNORD_Q); }
  VXMEX_TARGET_AVX static V eq(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
  VXMEX_TARGET_AVX static V and_(V a, V b) { return _mm256_and_ps(a, b); }
  VXMEX_TARGET_AVX static V or_(V a, V b) { return _mm256_or_ps(a, b); }
  VXMEX_TARGET_AVX static bool any(V v) { return _mm256_movemask_ps(v) != 0; }
};

// The AVX step of Op on its registers.
template <class Op, class V>
VXMEX_TARGET_AVX inline V avx_step(Op, V o, V p) {
  return V256<typename Op::value>::template step<Op::dilate>(o, p);
}
#endif

}  // namespace vxmex::morph::detail

#endif
