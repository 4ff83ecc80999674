// Random binary images for the labelling tests: each voxel 1 with the
// given probability, else 0, from a fixed seed.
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

}  // namespace vxmex::reference

#endif
