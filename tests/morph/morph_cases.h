// What the morphology suites share: bit-exact comparison, printing, and
// random images and kernels that make ties, signed zeros, NaN, infinities
// and underflow likely.
#ifndef VXMEX_TESTS_MORPH_CASES_H
#define VXMEX_TESTS_MORPH_CASES_H

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernel/types.h"
#include "tests/reference/literal_fold.h"

namespace morph_cases {

using vxmex::index_t;
using vxmex::Triple;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

inline bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0);
}

inline std::string show(const std::vector<double> &v) {
  std::string s;
  char buf[64];
  for (double x : v) {
    std::snprintf(buf, sizeof buf, "%s%g", std::signbit(x) ? "(-)" : "", x);
    s += buf;
    s += ' ';
  }
  return s;
}

inline std::string show(Triple t) {
  return std::to_string(t.nx) + "x" + std::to_string(t.ny) + "x" + std::to_string(t.nz);
}

inline double pick(std::mt19937_64 &rng, const std::vector<double> &palette, double p_random) {
  std::uniform_real_distribution<double> u(0, 1);
  if (u(rng) < p_random) return std::uniform_real_distribution<double>(-4, 4)(rng);
  return palette[std::uniform_int_distribution<std::size_t>(0, palette.size() - 1)(rng)];
}

const std::vector<double> kImagePalette = {0.0, -0.0, 1, -1, 2, 3, -3, kNaN, kInf, -kInf,
                                           1e-300, -1e-300, 0.5};
const std::vector<double> kWeightPalette = {0.0, -0.0, 1, -1, 2, 0.5, kNaN, kInf, -kInf,
                                            1e-300, -1e-10};

inline std::vector<double> random_values(std::mt19937_64 &rng, index_t n,
                                         const std::vector<double> &palette, double p_random) {
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double &x : v) x = pick(rng, palette, p_random);
  return v;
}

// Grey values without NaN or -0, for the flat paths: ties on purpose, 0 is +0.
inline std::vector<double> clean_values(std::mt19937_64 &rng, index_t n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  std::uniform_int_distribution<int> u(-5, 5);
  for (double &x : v) x = u(rng) * 0.25;
  return v;
}

// Values that differ from one another (uniform on (-1, 1)), with every
// stride-th voxel made -Inf or +Inf, so that a window that misses or
// adds a voxel changes the result.
inline std::vector<double> distinct_values(std::mt19937_64 &rng, index_t n, std::size_t stride) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double &x : v) x = uniform(rng);
  for (std::size_t i = 0; i < v.size(); i += stride) v[i] = i % 2 ? kInf : -kInf;
  return v;
}

// Flat kernels of the shape: ones, ones with a zero anchor, a ball (or
// disc), and a random 0/1 mask.
inline std::vector<std::vector<double>> flat_kernels(Triple kd, std::mt19937_64 &rng) {
  using vxmex::reference::plain_index;
  const std::size_t n = static_cast<std::size_t>(kd.count());
  const index_t cx = kd.nx / 2, cy = kd.ny / 2, cz = kd.nz / 2;
  std::vector<double> ones(n, 1.0), hollow = ones, ball(n), mask(n);
  hollow[static_cast<std::size_t>(plain_index(cx, cy, cz, kd))] = 0;
  const double r2 = (cx * cx + cy * cy + cz * cz) * 0.5 + 0.5;
  for (index_t k = 0; k < kd.nz; ++k)
    for (index_t j = 0; j < kd.ny; ++j)
      for (index_t i = 0; i < kd.nx; ++i) {
        const double q = double((i - cx) * (i - cx) + (j - cy) * (j - cy) + (k - cz) * (k - cz));
        ball[static_cast<std::size_t>(plain_index(i, j, k, kd))] = q <= r2 ? 1 : 0;
      }
  for (double &w : mask) w = std::uniform_int_distribution<int>(0, 1)(rng) ? 1.0 : -0.0;
  return {ones, hollow, ball, mask};
}

}  // namespace morph_cases

#endif
