// Random test data from a fixed seed: binary images for the labelling
// tests (each voxel 1 with the given probability, else 0), and values
// uniform on an interval.
#ifndef VXMEX_REFERENCE_RANDOM_MASK_H
#define VXMEX_REFERENCE_RANDOM_MASK_H

#include <cstddef>
#include <random>
#include <vector>

namespace vxmex::reference {

inline std::vector<double> random_mask(std::size_t n, double density, unsigned seed) {
  std::mt19937 gen(seed);
  std::bernoulli_distribution fg(density);
  std::vector<double> v(n);
  for (double &x : v) x = fg(gen) ? 1.0 : 0.0;
  return v;
}

inline std::vector<double> random_uniform(std::size_t n, double lo, double hi, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(n);
  for (double &x : v) x = u(gen);
  return v;
}

}  // namespace vxmex::reference

#endif
