// Polygamma in long double, written plainly: the reference the nq_psi
// fuzz target holds the module to.
//
// Order 0:  psi(x) = psi(y) - sum_{i<N} 1/(x+i), y = x + N >= 20, with
//           psi(y) = ln y - 1/(2y) - sum_j B_2j / (2j y^2j), j = 1..10.
// Order k:  psi^(k)(x) = (-1)^(k+1) k! sum_{i>=0} (x+i)^-(k+1).  The sum is
//           taken relative to its first term, S = sum_i (x/(x+i))^(k+1),
//           term by term until the terms no longer count or x + i reaches
//           y >= 2(k + 20); the rest by Euler-Maclaurin at y:
//             sum_{i>=0} (y+i)^-(k+1) = y^-k/k + y^-(k+1)/2
//               + sum_j B_2j/(2j)! (k+1)(k+2)...(k+2j-1) y^-(k+2j),
//           whose j-th term is below 2 (2 pi)^-2j 2^-(2j-1) of the first.
//           Then |psi^(k)(x)| = exp(lgamma(k+1) - (k+1) ln x + ln S), so
//           that k!, x^-(k+1) and the result never overflow on the way.
// Accuracy: a few long double units relative to the largest of
// lgamma(k+1), (k+1) |ln x| and 1 (the error of the exponent), far below
// the double tolerance the target applies.
#ifndef VXMEX_TESTS_FUZZ_PSI_REFERENCE_H
#define VXMEX_TESTS_FUZZ_PSI_REFERENCE_H

#include <cmath>
#include <cstdint>

namespace vxfuzz {

// B_2, B_4, ..., B_20.
constexpr long double kBernoulli[10] = {
    1.0L / 6,        -1.0L / 30,       1.0L / 42,    -1.0L / 30,      5.0L / 66,
    -691.0L / 2730,  7.0L / 6,         -3617.0L / 510, 43867.0L / 798, -174611.0L / 330};

// psi(x) for finite x > 0.
inline long double digamma(long double x) {
  long double shift = 0;
  while (x < 20) shift += 1 / x, x += 1;
  const long double r = 1 / (x * x);
  long double series = 0, p = 1;
  for (int j = 1; j <= 10; ++j) {
    p *= r;
    series += kBernoulli[j - 1] / (2 * j) * p;
  }
  return std::log(x) - 0.5L / x - series - shift;
}

// psi^(k)(x) for k >= 1 and finite x > 0, as a long double (which may be
// infinite or zero where the true value lies outside the long double
// range).
inline long double polygamma(std::int64_t k, long double x) {
  const long double k1 = static_cast<long double>(k) + 1;
  const long double far = 2 * (static_cast<long double>(k) + 20);
  long double s = 1;
  long double y = x;
  bool tail = true;
  for (std::int64_t i = 1; i < 1000000; ++i) {
    y = x + static_cast<long double>(i);
    if (y >= far) break;
    const long double t = std::exp(-k1 * std::log1p(static_cast<long double>(i) / x));
    s += t;
    if (t < 1e-24L * s) {
      tail = false;
      break;
    }
  }
  if (tail) {
    // sum_{i>=0} (y+i)^-(k+1), relative to x^-(k+1).
    long double inner = y / static_cast<long double>(k) + 0.5L;
    long double c = k1 / (2 * y);  // (k+1)_(2j-1) / (2j)! / y^(2j-1), j = 1
    for (int j = 1; j <= 10; ++j) {
      inner += kBernoulli[j - 1] * c;
      c *= (k1 + 2 * j - 1) * (k1 + 2 * j) / ((2 * j + 1) * (2 * j + 2) * y * y);
    }
    s += std::exp(-k1 * std::log(y / x)) * inner;
  }
  const long double magnitude = std::exp(std::lgamma(k1) - k1 * std::log(x) + std::log(s));
  return (k % 2 == 1) ? magnitude : -magnitude;
}

}  // namespace vxfuzz

#endif
