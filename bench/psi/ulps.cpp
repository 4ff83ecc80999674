// psi_ulps, the evaluating half of bench/psi/accuracy.py: for each table
// of "region band k x rounded value" lines (rounded: the true value
// rounded to the nearest double; value: 25 digits) it prints the maximum
// and the 99.9th percentile error in ulps of the true value, and the share
// of correctly rounded results, of single orders (digamma() for order 0,
// polygamma() of one order otherwise) and of the same order as a row of a
// run (the orders 0 ... 40 of one call up to order 40, else k-1 ... k+1),
// with the input of the worst single result.  With --worst N first, it
// prints instead the N worst single results of each table, "k x ulps" (the
// search behind tests/psi/make_hard.py).
// Usage: psi_ulps [--worst N] TABLE...
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "psi/psi.h"
#include "tests/psi/values.h"

namespace {

struct Errors {
  std::vector<double> e;
  std::vector<std::pair<double, std::pair<std::int64_t, double>>> all;  // with --worst
  std::int64_t rounded = 0, refused = 0;
  double worst_x = 0;
  std::int64_t worst_k = 0;
  double worst = -1;
  void add(double err, bool cr, std::int64_t k, double x) {
    e.push_back(err);
    all.push_back({err, {k, x}});
    rounded += cr;
    if (!(err <= worst)) worst = err, worst_x = x, worst_k = k;
  }
  double quantile(double q) {
    if (e.empty()) return 0;
    std::sort(e.begin(), e.end());
    return e[std::min(e.size() - 1, static_cast<std::size_t>(q * static_cast<double>(e.size())))];
  }
};

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

int main(int argc, char **argv) {
  int first = 1, worst = 0;
  if (argc > 2 && std::string(argv[1]) == "--worst") worst = std::atoi(argv[2]), first = 3;
  if (argc <= first) {
    std::fprintf(stderr, "usage: psi_ulps [--worst N] TABLE...\n");
    return 2;
  }
  if (!worst)
    std::printf("%-7s %-7s %7s | %-33s | %-18s | %s\n", "region", "orders", "points",
                "single: max  99.9%  rounded", "row: max  99.9%", "worst single at");
  std::vector<double> run(41);
  for (int a = first; a < argc; ++a) {
    std::ifstream in(argv[a]);
    if (!in) {
      std::fprintf(stderr, "psi_ulps: cannot read %s\n", argv[a]);
      return 2;
    }
    std::string region, band, line;
    Errors single, row;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string xs, rs, vs;
      std::int64_t k;
      f >> region >> band >> k >> xs >> rs >> vs;
      const double x = std::strtod(xs.c_str(), nullptr), rounded = std::strtod(rs.c_str(), nullptr);
      const long double ref = std::strtold(vs.c_str(), nullptr);
      double one = NAN;
      const vxmex::Status s = k == 0 ? vxmex::psi::digamma(&x, 1, &one)
                                     : vxmex::psi::polygamma(k, 1, &x, 1, &one);
      if (s != vxmex::Status::ok) one = NAN;
      single.add(static_cast<double>(ulps(one, ref)), same(one, rounded), k, x);
      // The same order as a row of a run.
      std::int64_t k0 = k <= 40 ? 0 : std::min<std::int64_t>(k - 1, INT32_MAX - 2);
      const std::int64_t m = k <= 40 ? 41 : 3;
      if (vxmex::psi::polygamma(k0, m, &x, 1, run.data()) != vxmex::Status::ok) {
        ++row.refused;
        continue;
      }
      const double r = run[static_cast<std::size_t>(k - k0)];
      row.add(static_cast<double>(ulps(r, ref)), same(r, rounded), k, x);
    }
    if (worst) {
      std::sort(single.all.rbegin(), single.all.rend());
      for (int i = 0; i < worst && i < static_cast<int>(single.all.size()); ++i)
        std::printf("%lld %.17g %.3f\n", static_cast<long long>(single.all[i].second.first),
                    single.all[i].second.second, single.all[i].first);
      continue;
    }
    if (single.e.empty() && row.refused == 0) {
      const std::string name = argv[a];
      std::printf("%-23s | no normal results\n", name.substr(name.find_last_of('/') + 1).c_str());
      continue;
    }
    const double n = static_cast<double>(single.e.size());
    std::printf("%-7s %-7s %7zu | %8.3f %7.3f %8.3f %% | %8.3f %7.3f  | k=%lld x=%.17g", region.c_str(),
                band.c_str(), single.e.size(), single.worst, single.quantile(0.999),
                n > 0 ? 100.0 * static_cast<double>(single.rounded) / n : 0.0, row.worst,
                row.quantile(0.999), static_cast<long long>(single.worst_k), single.worst_x);
    if (row.refused) std::printf("  (%lld runs refused)", static_cast<long long>(row.refused));
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
