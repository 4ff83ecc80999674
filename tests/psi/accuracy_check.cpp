// Accuracy of nq_psi's kernel against an mpmath table (make_accuracy.py):
// per range and order, the worst error in ulps and its input, for single
// orders (digamma() for order 0, polygamma() of one order otherwise) and
// for the rows of one polygamma(0:40) call.  Fails when any error exceeds
// the bound of 1 ulp (values.h: of the smallest normal below the normal
// range; a true value beyond the double range must come out as the
// infinity of its sign).
// Usage: psi_accuracy [TABLE]   (default: the table of the test command)
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "psi/psi.h"
#include "values.h"

namespace {

constexpr int kOrders[] = {0, 1, 2, 3, 5, 10, 20, 40};
constexpr int kRun = 41;  // the orders 0 ... 40 of one call
constexpr double kBound = 1.0;


struct Worst {
  long double err = -1;
  double x = 0, got = 0;
  long double ref = 0;
  int points = 0;
  void add(double xi, double g, long double r) {
    ++points;
    const long double e = ulps(g, r);
    if (!(e <= err)) err = e, x = xi, got = g, ref = r;
  }
};

}  // namespace

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : PSI_ACCURACY_TABLE;
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "psi_accuracy: cannot read %s\n", path);
    return 2;
  }
  std::vector<std::string> order_of_ranges;
  std::map<std::pair<std::string, int>, Worst> single, row;
  std::string line;
  std::vector<double> run(kRun);
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string range, xs;
    f >> range >> xs;
    const double x = std::strtod(xs.c_str(), nullptr);
    if (order_of_ranges.empty() || order_of_ranges.back() != range) order_of_ranges.push_back(range);
    if (vxmex::psi::polygamma(0, kRun, &x, 1, run.data()) != vxmex::Status::ok) {
      std::fprintf(stderr, "psi_accuracy: refused x=%.17g\n", x);
      return 1;
    }
    for (int k : kOrders) {
      std::string v;
      f >> v;
      const long double ref = std::strtold(v.c_str(), nullptr);
      double one = 0;
      const vxmex::Status s = k == 0 ? vxmex::psi::digamma(&x, 1, &one)
                                     : vxmex::psi::polygamma(k, 1, &x, 1, &one);
      if (s != vxmex::Status::ok) one = NAN;
      single[{range, k}].add(x, one, ref);
      row[{range, k}].add(x, run[k], ref);
    }
  }
  std::printf("%-8s %5s %6s  %-9s %-24s  %-9s %s\n", "range", "order", "points", "single",
              "worst at x", "row 0:40", "worst at x");
  bool ok = true;
  for (const std::string &range : order_of_ranges) {
    for (int k : kOrders) {
      const Worst &a = single[{range, k}], &b = row[{range, k}];
      std::printf("%-8s %5d %6d  %9.3Lf %-24.17g  %9.3Lf %.17g\n", range.c_str(), k, a.points, a.err,
                  a.x, b.err, b.x);
      for (const Worst *w : {&a, &b}) {
        if (!(w->err <= kBound)) {
          ok = false;
          std::printf("  beyond %.0f ulp: x=%.17g gives %.17g, true %.20Lg\n", kBound, w->x, w->got,
                      w->ref);
        }
      }
    }
  }
  std::printf("%s: bound %.0f ulp\n", ok ? "within" : "BEYOND", kBound);
  return ok ? 0 : 1;
}
