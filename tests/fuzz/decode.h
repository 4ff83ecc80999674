// A fuzz input read as one module call: the argument and result counts,
// an optional allocation to fail, and the arguments, each of any class and
// shape the stand-in host can build.  Every byte string decodes; missing
// bytes read as 0.  make_corpus.py writes inputs in this form.
//
//   input   nrhs nlhs inject arg...
//   nrhs    byte % 5;  nlhs  byte % 4
//   inject  byte < 128: none; else allocation 1 + (byte >> 1 & 15) of the
//           call fails, a failing mxRealloc raising when byte & 1
//   arg     class ndims dim... fill
//   class   byte % 24: 0-8 double, 9 complex double, 10 sparse double,
//           11 single, 12 logical, 13 char, 14 cell, 15 struct,
//           16-23 int8 uint8 int16 uint16 int32 uint32 int64 uint64
//   ndims   byte % 5, 0 giving the empty 0x0 array (sparse: two sizes)
//   dim     byte < 64: byte % 4; < 192: byte % 12; else byte % 64
//           (sizes are halved, largest first, to kMaxElements elements)
//   fill    byte & 3 == 3: a pattern, else one element after another
//   pattern k = 1 + (fill >> 2 & 3) elements, seed (2 bytes), density:
//           each element is the first of the k, or with probability
//           density/256 one of the others
//   element char: the character code; logical: byte & 1; numeric: a
//           value (below), converted to the class (saturating; NaN to 0)
//   value   tag % 16, then its payload:
//           0 +0, 1 -0, 2 NaN, 3 +Inf, 4 -Inf, 5-7 int8, 8 int8 + b/256,
//           9 int16, 10 kTable[b % 32], 11 -kTable[b % 32], 12 8 raw
//           bytes, 13-14 1, 15 int8 * 2^(8 * int8)
//
// Complex arrays get zero imaginary parts; a sparse array holds one
// stored element.
#ifndef VXMEX_TESTS_FUZZ_DECODE_H
#define VXMEX_TESTS_FUZZ_DECODE_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "vxhost.h"

namespace vxfuzz {

constexpr std::size_t kMaxElements = 4096;

enum class Kind { real, complex, sparse, single, logical, text, cell, structure, integer };

struct Arg {
  Kind kind = Kind::real;
  mxClassID cls = mxDOUBLE_CLASS;
  std::vector<std::size_t> dims;  // as the host holds them: two or more
  std::vector<double> values;     // real part of a double array, column-major
  std::vector<unsigned short> chars;  // character codes of a char array
  vxhost::Array array;

  std::size_t count() const {
    std::size_t n = 1;
    for (std::size_t d : dims) n *= d;
    return n;
  }
  std::size_t rows() const { return dims[0]; }
  std::size_t columns() const {  // all sizes after the first, as mxGetN
    std::size_t n = 1;
    for (std::size_t i = 1; i < dims.size(); ++i) n *= dims[i];
    return n;
  }
  std::size_t ndims() const { return dims.size(); }
  bool is_real_full_double() const { return kind == Kind::real; }
};

struct Call {
  int nrhs = 0, nlhs = 0;
  std::size_t fail_nth = 0;  // 0: no allocation fails
  vxhost::ReallocFailure how = vxhost::ReallocFailure::returns_null;
  std::vector<Arg> args;

  std::vector<const mxArray *> arrays() const {
    std::vector<const mxArray *> a;
    for (const Arg &x : args) a.push_back(x.array.get());
    return a;
  }
};

class Bytes {
 public:
  Bytes(const std::uint8_t *p, std::size_t n) : p_(p), end_(p + n) {}
  std::uint8_t next() { return p_ < end_ ? *p_++ : 0; }
  std::int8_t signed_next() { return static_cast<std::int8_t>(next()); }

 private:
  const std::uint8_t *p_, *end_;
};

constexpr double kTable[32] = {
    0.5,  1.5,  2.5,        5.85,        5.9,         5.95,       6.5,        6.85,
    6.9,  17.9, 26.5,       215,         216,         2147483646, 2147483647, 2147483648.0,
    4294967296.0, 9007199254740992.0, 1e10, 1e300, DBL_MAX, DBL_MIN, 4.9406564584124654e-324, 1e-310,
    1e-17, 1.110223e-16, 1e-10, 1e200, 0.1, 100, 1e5, 1e9};

inline double value(Bytes &b) {
  const unsigned tag = b.next() % 16;
  switch (tag) {
    case 0: return 0.0;
    case 1: return -0.0;
    case 2: return std::numeric_limits<double>::quiet_NaN();
    case 3: return HUGE_VAL;
    case 4: return -HUGE_VAL;
    case 5: case 6: case 7: return b.signed_next();
    case 8: {
      const double whole = b.signed_next();
      return whole + b.next() / 256.0;
    }
    case 9: {
      const unsigned lo = b.next();
      return static_cast<std::int16_t>(lo | b.next() << 8);
    }
    case 10: return kTable[b.next() % 32];
    case 11: return -kTable[b.next() % 32];
    case 12: {
      std::uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits |= std::uint64_t{b.next()} << (8 * i);
      double v;
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
    case 13: case 14: return 1.0;
    default: {
      const double m = b.signed_next();
      return std::ldexp(m, 8 * b.signed_next());
    }
  }
}

// One element of an array of kind k, as a double (char codes and logicals
// too).
inline double element(Bytes &b, Kind k) {
  if (k == Kind::text) return b.next();
  if (k == Kind::logical) return b.next() & 1;
  return value(b);
}

template <typename T>
void store_as(void *data, std::size_t i, double v) {
  T t;
  if (std::numeric_limits<T>::is_integer) {
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    t = std::isnan(v) ? T(0) : v <= lo ? std::numeric_limits<T>::min()
                          : v >= hi ? std::numeric_limits<T>::max() : static_cast<T>(v);
  } else {
    t = static_cast<T>(v);
  }
  std::memcpy(static_cast<char *>(data) + i * sizeof(T), &t, sizeof t);
}

inline void store(mxClassID cls, void *data, std::size_t i, double v) {
  switch (cls) {
    case mxDOUBLE_CLASS: store_as<double>(data, i, v); break;
    case mxSINGLE_CLASS: store_as<float>(data, i, v); break;
    case mxLOGICAL_CLASS: case mxUINT8_CLASS: store_as<std::uint8_t>(data, i, v); break;
    case mxCHAR_CLASS: case mxUINT16_CLASS: store_as<std::uint16_t>(data, i, v); break;
    case mxINT8_CLASS: store_as<std::int8_t>(data, i, v); break;
    case mxINT16_CLASS: store_as<std::int16_t>(data, i, v); break;
    case mxINT32_CLASS: store_as<std::int32_t>(data, i, v); break;
    case mxUINT32_CLASS: store_as<std::uint32_t>(data, i, v); break;
    case mxINT64_CLASS: store_as<std::int64_t>(data, i, v); break;
    case mxUINT64_CLASS: store_as<std::uint64_t>(data, i, v); break;
    default: break;
  }
}

inline Arg decode_arg(Bytes &b) {
  static const mxClassID kIntegers[8] = {mxINT8_CLASS,  mxUINT8_CLASS,  mxINT16_CLASS,
                                         mxUINT16_CLASS, mxINT32_CLASS, mxUINT32_CLASS,
                                         mxINT64_CLASS, mxUINT64_CLASS};
  Arg a;
  const unsigned c = b.next() % 24;
  if (c <= 8) a.kind = Kind::real, a.cls = mxDOUBLE_CLASS;
  else if (c == 9) a.kind = Kind::complex, a.cls = mxDOUBLE_CLASS;
  else if (c == 10) a.kind = Kind::sparse, a.cls = mxDOUBLE_CLASS;
  else if (c == 11) a.kind = Kind::single, a.cls = mxSINGLE_CLASS;
  else if (c == 12) a.kind = Kind::logical, a.cls = mxLOGICAL_CLASS;
  else if (c == 13) a.kind = Kind::text, a.cls = mxCHAR_CLASS;
  else if (c == 14) a.kind = Kind::cell, a.cls = mxCELL_CLASS;
  else if (c == 15) a.kind = Kind::structure, a.cls = mxSTRUCT_CLASS;
  else a.kind = Kind::integer, a.cls = kIntegers[c - 16];

  std::size_t nd = b.next() % 5;
  if (a.kind == Kind::sparse) nd = 2;
  for (std::size_t i = 0; i < nd; ++i) {
    const unsigned d = b.next();
    a.dims.push_back(d < 64 ? d % 4 : d < 192 ? d % 12 : d % 64);
  }
  if (nd == 0) a.dims = {0, 0};
  if (nd == 1) a.dims.push_back(1);
  while (a.count() > kMaxElements) {
    auto big = std::max_element(a.dims.begin(), a.dims.end());
    *big /= 2;
  }

  const std::size_t n = a.kind == Kind::sparse ? 1 : a.count();
  std::vector<double> v(n, 0.0);
  const unsigned fill = b.next();
  if ((fill & 3) == 3) {
    const unsigned k = 1 + (fill >> 2 & 3);
    double palette[4];
    for (unsigned i = 0; i < k; ++i) palette[i] = element(b, a.kind);
    std::uint32_t s = b.next();
    s = (s | std::uint32_t{b.next()} << 8) * 2654435761u | 1u;
    const unsigned density = b.next();
    for (double &x : v) {
      s ^= s << 13, s ^= s >> 17, s ^= s << 5;  // xorshift32
      x = (k > 1 && (s & 255) < density) ? palette[1 + (s >> 8) % (k - 1)] : palette[0];
    }
  } else {
    for (double &x : v) x = element(b, a.kind);
  }

  switch (a.kind) {
    case Kind::real: a.array = vxhost::doubles(a.dims, v); break;
    case Kind::complex: a.array = vxhost::complex_doubles(a.dims); break;
    case Kind::sparse: a.array = vxhost::sparse_doubles(a.dims[0], a.dims[1]); break;
    default: a.array = vxhost::of_class(a.cls, a.dims); break;
  }
  if (a.kind != Kind::real) {
    void *data = mxGetPr(a.array.get());
    if (data)
      for (std::size_t i = 0; i < n; ++i) store(a.cls, data, i, v[i]);
  }
  if (a.cls == mxDOUBLE_CLASS) a.values = v;
  if (a.kind == Kind::text) a.chars.assign(v.begin(), v.end());
  return a;
}

inline Call decode(const std::uint8_t *data, std::size_t size) {
  Bytes b(data, size);
  Call c;
  c.nrhs = b.next() % 5;
  c.nlhs = b.next() % 4;
  const unsigned inject = b.next();
  if (inject >= 128) {
    c.fail_nth = 1 + (inject >> 1 & 15);
    c.how = (inject & 1) ? vxhost::ReallocFailure::raises : vxhost::ReallocFailure::returns_null;
  }
  for (int i = 0; i < c.nrhs; ++i) c.args.push_back(decode_arg(b));
  return c;
}

}  // namespace vxfuzz

#endif
