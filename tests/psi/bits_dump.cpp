// Prints the bits of every result of a fixed table of nq_psi calls, one
// hexadecimal word per line, for comparing builds (same_bits.sh): psi(X)
// and the orders 0:40 at the points of the accuracy table and at special
// points, runs of high orders, and single orders beyond a run's shift limit.
// Usage: psi_bits TABLE
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vxhost.h"

using namespace vxhost;

namespace {

int dump(const Module &m, const std::vector<const mxArray *> &args) {
  const Result r = m.call(1, args);
  if (r.failed()) {
    std::fprintf(stderr, "psi_bits: %s\n", r.error.c_str());
    return 1;
  }
  for (double v : values(r.out[0].get())) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    std::printf("%016" PRIx64 "\n", b);
  }
  return 0;
}

std::vector<double> range(double first, int count) {
  std::vector<double> k(count);
  for (int i = 0; i < count; ++i) k[i] = first + i;
  return k;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: psi_bits TABLE\n");
    return 2;
  }
  std::vector<double> x = {0.0, -0.0, HUGE_VAL, NAN, 4.9e-324, DBL_MIN, DBL_MAX, 1.110223e-16,
                           1.1102230246251565e-16, 1.4616321449683622, 9, 10, 2, 4, 8};
  std::ifstream in(argv[1]);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string range_name, xs;
    f >> range_name >> xs;
    x.push_back(std::strtod(xs.c_str(), nullptr));
  }
  const Module m(module_path("nq_psi"));
  const Array X = row(x);
  int bad = dump(m, {X.get()});
  bad |= dump(m, {row(range(0, 41)).get(), X.get()});
  bad |= dump(m, {row(range(1, 1)).get(), X.get()});
  bad |= dump(m, {row(range(500, 30)).get(), row({200, 500, 1000}).get()});
  bad |= dump(m, {row(range(1750, 4)).get(), row({465.5, 500, 540}).get()});
  bad |= dump(m, {row(range(2147483640, 8)).get(), row({1, 790015084, 1e300}).get()});
  // Single orders where a run would exceed the shift limit.
  bad |= dump(m, {row(range(6000, 1)).get(), row({2449.0848346694215, 2440, 2452.5}).get()});
  return bad;
}
