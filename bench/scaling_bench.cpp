// What the machine gives a kernel on more threads: a loop of logarithms
// that touches no memory, through dynamic_for (kernel/threads.h) as the
// modules' kernels run, on 1 and on T threads in turn for RUNS rounds.
// Prints "threads T 1:<median ns> T:<median ns> speed-up <ratio>": the
// most a kernel can gain from T threads on this machine under its load of
// the moment, beside which the modules' thread columns can be read; then
// "start of T threads <median us> us": what one call of parallel_for with
// empty bodies costs, paid by every threaded call.
// Usage: scaling_bench [T [RUNS]]     (default: 8 threads, 7 rounds)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/median.h"
#include "kernel/threads.h"

int main(int argc, char **argv) {
  // The thread loop takes at most kMaxThreads.
  const int threads = std::min(argc > 1 ? std::atoi(argv[1]) : 8, vxmex::detail::kMaxThreads);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  if (threads < 1 || runs < 1) {
    std::fprintf(stderr, "usage: scaling_bench [THREADS [RUNS]]\n");
    return 2;
  }
  const vxmex::index_t n = vxmex::index_t{1} << 24;
  std::vector<double> sums(vxmex::detail::kMaxThreads * 8, 0.0);  // a cache line per worker
  auto loop = [&](int t) {
    vxmex::Plan plan;
    plan.threads = t;
    vxmex::dynamic_for(n, plan, 16384, [&](vxmex::index_t b, vxmex::index_t e, vxmex::index_t slot) {
      double s = 0;
      for (vxmex::index_t i = b; i < e; ++i) s += std::log(1.0 + double(i));
      sums[std::size_t(slot) * 8] += s;
      return vxmex::Status::ok;
    });
  };
  loop(threads);  // untimed: the first start of threads
  std::vector<double> one, many;
  for (int r = 0; r < runs; ++r) {
    one.push_back(vxbench::time_ns([&] { loop(1); }) / double(n));
    many.push_back(vxbench::time_ns([&] { loop(threads); }) / double(n));
  }
  const double t1 = vxbench::median(one), tn = vxbench::median(many);
  std::printf("threads %d 1:%.3f %d:%.3f speed-up %.2f\n", threads, t1, threads, tn, t1 / tn);
  vxmex::Plan each;
  each.threads = threads;
  const double start = vxbench::median_ns(
      [&] {
        vxmex::parallel_for(threads, each, [](vxmex::index_t, vxmex::index_t, vxmex::index_t) {
          return vxmex::Status::ok;
        });
      },
      4 * runs + 1, 1000.0);
  std::printf("start of %d threads %.0f us\n", threads, start);
  return sums[0] < 0;  // keeps the loop
}
