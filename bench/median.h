// The one median of the benchmarks: the middle value, or the mean of the
// two middle values for an even count (as Python's statistics.median and
// Octave's median), and the timer that feeds it.
#ifndef VXMEX_BENCH_MEDIAN_H
#define VXMEX_BENCH_MEDIAN_H

#include <algorithm>
#include <chrono>
#include <vector>

namespace vxbench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The time of one call of f, in nanoseconds.
template <class F>
double time_ns(F &&f) {
  const auto a = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - a).count();
}

// Median over runs of f's time in nanoseconds, divided by per (elements).
template <class F>
double median_ns(F &&f, int runs, double per = 1.0) {
  std::vector<double> t;
  for (int r = 0; r < runs; ++r) t.push_back(time_ns(f) / per);
  return median(t);
}

}  // namespace vxbench

#endif
