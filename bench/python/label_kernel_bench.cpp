// Times the labelling kernel alone, single-threaded, on one workload: the
// floor that the Python binding's label() is held to.
//
//   label_kernel_bench FILE NX NY NZ CONN REPS
//
// FILE holds NX*NY*NZ bytes, x fastest.  Prints one line:
//   ns_per_voxel=<median, labels reused> fresh_ns_per_voxel=<median, fresh
//   labels each call> fresh_sys_ns_per_voxel=<mean system time of those
//   calls> num=<components>
// Fresh labels are taken as NumPy takes a large array: aligned to 2 MiB
// with transparent huge pages asked for (madvise), so that both fault in
// their pages alike.  The system time is what faulting them in cost (the
// kernel clears every page, and may first compact memory for huge pages).
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/median.h"
#include "bench/raw_file.h"
#include "components/components.h"

namespace {

// The system time of the process so far, in nanoseconds.
double system_ns() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return 1e9 * static_cast<double>(u.ru_stime.tv_sec) + 1e3 * static_cast<double>(u.ru_stime.tv_usec);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s FILE NX NY NZ CONN REPS\n", argv[0]);
    return 2;
  }
  const vxmex::Triple d{std::atol(argv[2]), std::atol(argv[3]), std::atol(argv[4])};
  const int conn = std::atoi(argv[5]), reps = std::atoi(argv[6]);
  const std::size_t n = static_cast<std::size_t>(d.count());
  const std::vector<std::uint8_t> mask = vxbench::read_raw<std::uint8_t>(argv[1], n);
  // The mask and labels as the package's default call hands them over:
  // uint8 in, int32 out, into labels made once and reused, and into fresh
  // ones each call, as label() makes them.
  vxmex::Options one;
  one.threads = 1;
  vxmex::index_t num = -1;
  auto run = [&](std::int32_t *labels) {
    if (vxmex::components::label(mask.data(), d, conn, labels, num, one) != vxmex::Status::ok) std::exit(1);
  };
  constexpr std::size_t kHuge = std::size_t(1) << 21;
  const std::size_t bytes = (n * sizeof(std::int32_t) + kHuge - 1) / kHuge * kHuge;
  auto make = [&] {
    void *p = std::aligned_alloc(kHuge, bytes);
    if (!p) std::exit(1);
    madvise(p, bytes, MADV_HUGEPAGE);
    return std::unique_ptr<std::int32_t[], decltype(&std::free)>(static_cast<std::int32_t *>(p), &std::free);
  };
  auto reused = make();
  const double warm = vxbench::median_ns([&] { run(reused.get()); }, reps, static_cast<double>(n));
  reused.reset();
  const double sys_before = system_ns();
  const double fresh = vxbench::median_ns([&] {
    auto labels = make();
    run(labels.get());
  }, reps, static_cast<double>(n));
  const double sys = (system_ns() - sys_before) / reps / static_cast<double>(n);
  std::printf("ns_per_voxel=%.3f fresh_ns_per_voxel=%.3f fresh_sys_ns_per_voxel=%.3f num=%ld\n", warm, fresh, sys,
              static_cast<long>(num));
  return 0;
}
