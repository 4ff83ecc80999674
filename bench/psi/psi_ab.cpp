// Two builds of nq_psi side by side (say the commit before a change and
// after it) through the stand-in host, on the same points of a raw float64
// file: the cases of psi_bench, A and B taking turns in every round.
// Prints "case median_ns_A median_ns_B ratio" lines (per point; ratio =
// A / B, above 1 when B is faster).
// Usage: psi_ab MODULE_A MODULE_B FILE RUNS
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/median.h"
#include "bench/raw_file.h"
#include "vxhost.h"

using namespace vxhost;

int main(int argc, char **argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: psi_ab MODULE_A MODULE_B FILE RUNS\n");
    return 2;
  }
  const Module a(argv[1]), b(argv[2]);
  const std::vector<double> x = vxbench::read_raw<double>(argv[3]);
  const int runs = std::atoi(argv[4]);
  const double n = static_cast<double>(x.size());
  Array X = row(x), k1 = scalar(1), k03 = row({0, 1, 2, 3}), k10 = scalar(10);
  struct Case {
    const char *name;
    std::vector<const mxArray *> args;
    std::vector<double> ta, tb;
  } cases[] = {{"digamma", {X.get()}, {}, {}},
               {"trigamma", {k1.get(), X.get()}, {}, {}},
               {"orders0to3", {k03.get(), X.get()}, {}, {}},
               {"order10", {k10.get(), X.get()}, {}, {}}};
  bool failed = false;
  auto timed = [&](const Module &m, const Case &c) {
    return vxbench::time_ns([&] { failed |= m.call(1, c.args).failed(); }) / n;
  };
  for (Case &c : cases) {  // untimed first calls: the first large result of a process costs more
    timed(a, c);
    timed(b, c);
  }
  for (int r = 0; r < runs; ++r)
    for (Case &c : cases) {
      c.ta.push_back(timed(a, c));
      c.tb.push_back(timed(b, c));
    }
  if (failed) {
    std::fprintf(stderr, "psi_ab: a call failed\n");
    return 1;
  }
  for (const Case &c : cases) {
    const double ma = vxbench::median(c.ta), mb = vxbench::median(c.tb);
    std::printf("%-11s %8.3f %8.3f %6.3f\n", c.name, ma, mb, ma / mb);
  }
  return 0;
}
