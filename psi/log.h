// The natural logarithm of a positive normal double, the same bits on
// every platform (the C library's log is a different routine on i386).
//
// x = 2^e m, m in [1, 2); c = 1 + j/128 is the table point nearest m, and
// ln x = e ln 2 + ln c + ln(1 + r), r = (m - c)/c, |r| <= 2^-8, with ln 2
// and ln c held as two doubles each and ln(1 + r) its Taylor series to r^7
// (the rest is below 2^-59 |r|).  The result comes as a head and a tail;
// their sum is within about 0.51 ulp of ln x wherever |ln x| >= 0.5, and
// within 2^-60 absolutely everywhere.
#ifndef VXMEX_PSI_LOG_H
#define VXMEX_PSI_LOG_H

#include <cstdint>
#include <cstring>

#include "tables.h"

namespace vxmex {
namespace psi {
namespace detail {

struct Split {
  double head, tail;
};

inline Split log_split(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int e = static_cast<int>(bits >> 52) - 1023;
  const std::uint64_t frac = bits & 0x000fffffffffffffull;
  const int j = static_cast<int>((frac + (std::uint64_t{1} << 44)) >> 45);  // round(128 (m - 1))
  bits = frac | 0x3ff0000000000000ull;
  double m;
  std::memcpy(&m, &bits, sizeof m);
  const double c = 1.0 + j * 0x1p-7;
  const double r = (m - c) * kLogInverse[j];  // m - c is exact
  const double r2 = r * r;
  const double p = r2 * ((-0.5 + r * (1.0 / 3)) + r2 * ((-0.25 + r * 0.2) + r2 * (-1.0 / 6 + r * (1.0 / 7))));
  // head + err = e ln2_head + ln c_head exactly (two-sum).
  const double a = e * kLn2[0], b = kLogTable[j][0];
  const double head = a + b;
  const double bb = head - a;
  const double err = (a - (head - bb)) + (b - bb);
  return Split{head, err + (e * kLn2[1] + kLogTable[j][1]) + (r + p)};
}

inline double log_of(double x) {
  const Split s = log_split(x);
  return s.head + s.tail;
}

}  // namespace detail
}  // namespace psi
}  // namespace vxmex

#endif
