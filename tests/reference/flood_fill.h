// Connected components by flood fill: from each unlabelled foreground
// voxel in storage order, label everything reachable.  The reference that
// tests, benchmarks and the fuzzer compare the labelling with.
#ifndef VXMEX_REFERENCE_FLOOD_FILL_H
#define VXMEX_REFERENCE_FLOOD_FILL_H

#include <cstdlib>
#include <vector>

#include "kernel/types.h"

namespace vxmex::reference {

struct Labels {
  std::vector<double> l;  // 0 for background, else the component number
  double num;             // number of components
};

// A voxel is foreground when it does not compare equal to 0.  conn 6, 18
// or 26: the neighbours one, up to two or up to three unit steps away (in
// 2-D, 4 and 8 neighbours).
inline Labels flood_fill(Triple d, const std::vector<double> &bw, int conn) {
  const index_t nx = d.nx, ny = d.ny, nz = d.nz;
  Labels out{std::vector<double>(bw.size(), 0.0), 0};
  std::vector<index_t> stack;
  for (index_t s = 0; s < static_cast<index_t>(bw.size()); ++s) {
    if (bw[s] == 0.0 || out.l[s] != 0) continue;
    out.num += 1;
    out.l[s] = out.num;
    stack.push_back(s);
    while (!stack.empty()) {
      const index_t j = stack.back();
      stack.pop_back();
      const index_t x = j % nx, y = j / nx % ny, z = j / (nx * ny);
      for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int steps = std::abs(dx) + std::abs(dy) + std::abs(dz);
            if (steps == 0 || (conn == 6 && steps > 1) || (conn == 18 && steps > 2)) continue;
            const index_t a = x + dx, b = y + dy, c = z + dz;
            if (a < 0 || b < 0 || c < 0 || a >= nx || b >= ny || c >= nz) continue;
            const index_t k = a + nx * (b + ny * c);
            if (bw[k] != 0.0 && out.l[k] == 0) {
              out.l[k] = out.num;
              stack.push_back(k);
            }
          }
    }
  }
  return out;
}

}  // namespace vxmex::reference

#endif
