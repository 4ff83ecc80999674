// Times vx_components through the stand-in host on one workload.
//
//   components_bench FILE NX NY NZ CONN REPS
//
// FILE holds NX*NY*NZ bytes, 0 or 1, x fastest.  Prints one line:
//   ns_per_voxel=<median> faults=<median minor page faults per call> num=<components>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/median.h"
#include "bench/raw_file.h"
#include "vxhost.h"

namespace {

// The count is cumulative for the whole process, all threads included, so only the difference of
// two readings means something.
long minor_faults() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s FILE NX NY NZ CONN REPS\n", argv[0]);
    return 2;
  }
  const std::size_t nx = std::strtoull(argv[2], nullptr, 10), ny = std::strtoull(argv[3], nullptr, 10),
                    nz = std::strtoull(argv[4], nullptr, 10);
  const double conn = std::atof(argv[5]);
  const int reps = std::atoi(argv[6]);
  const std::size_t n = nx * ny * nz;

  std::vector<unsigned char> raw = vxbench::read_raw<unsigned char>(argv[1], n);

  vxhost::Module m(vxhost::module_path("vx_components"));
  // With nz = 1 the module gets a 2-D array, so conn 6 means 4-connectivity and 18 or 26 means
  // 8-connectivity.
  vxhost::Array bw = nz > 1 ? vxhost::doubles({nx, ny, nz}) : vxhost::doubles({nx, ny});
  double *p = mxGetPr(bw.get());
  // Writing every element also maps the input's pages here, before the first fault reading.
  for (std::size_t j = 0; j < n; ++j) p[j] = raw[j];
  raw = {};
  vxhost::Array c = vxhost::scalar(conn);

  std::vector<double> ns, faults;
  // Stays -1 when REPS is 0 or less; both medians then print as 0.
  double num = -1;
  for (int i = 0; i < reps; ++i) {
    // The fault readings enclose the clock readings, so getrusage is not timed.
    const long f0 = minor_faults();
    const auto t0 = std::chrono::steady_clock::now();
    // r lives to the end of the round, so releasing the results falls outside both measurements.
    vxhost::Result r = m.call(2, {bw.get(), c.get()});
    const auto t1 = std::chrono::steady_clock::now();
    faults.push_back(static_cast<double>(minor_faults() - f0));
    if (r.failed()) {
      std::fprintf(stderr, "vx_components: %s\n", r.error.c_str());
      return 1;
    }
    num = vxhost::values(r.out[1].get())[0];
    // For example, 3,000,000 ns over 100 x 100 x 100 voxels gives 3.0.
    ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / n);
  }
  std::printf("ns_per_voxel=%.3f faults=%.0f num=%.0f\n", vxbench::median(ns), vxbench::median(faults), num);
  return 0;
}
