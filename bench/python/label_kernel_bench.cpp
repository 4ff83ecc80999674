// Times the labelling kernel alone, single-threaded, on one workload: the
// floor that the Python binding's label() is held to.
//
//   label_kernel_bench FILE NX NY NZ CONN REPS
//
// FILE holds NX*NY*NZ bytes, x fastest.  Prints one line:
//   ns_per_voxel=<median> num=<components>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/median.h"
#include "bench/raw_file.h"
#include "components/components.h"

int main(int argc, char **argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s FILE NX NY NZ CONN REPS\n", argv[0]);
    return 2;
  }
  const vxmex::Triple d{std::atol(argv[2]), std::atol(argv[3]), std::atol(argv[4])};
  const int conn = std::atoi(argv[5]), reps = std::atoi(argv[6]);
  const std::size_t n = static_cast<std::size_t>(d.count());
  const std::vector<std::uint8_t> mask = vxbench::read_raw<std::uint8_t>(argv[1], n);
  // The mask and labels as the package's default call hands them over.
  std::vector<double> in(mask.begin(), mask.end()), labels(n);
  vxmex::index_t num = -1;
  const double ns = vxbench::median_ns([&] {
    if (vxmex::components::label(in.data(), d, conn, labels.data(), vxmex::heap_allocator(), num, 1) !=
        vxmex::Status::ok)
      std::exit(1);
  }, reps, static_cast<double>(n));
  std::printf("ns_per_voxel=%.3f num=%ld\n", ns, static_cast<long>(num));
  return 0;
}
