// nq_psi through the stand-in host: psi(X), psi(1,X) and psi(0:3,X) on a raw
// float64 file.  Prints "case median_ns_per_point" lines for bench/psi/run.
// Usage: psi_bench FILE REPS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vxhost.h"

using namespace vxhost;

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: psi_bench FILE REPS\n");
    return 2;
  }
  std::FILE *f = std::fopen(argv[1], "rb");
  if (!f) return 2;
  std::vector<double> x;
  double buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, sizeof(double), 4096, f)) > 0) x.insert(x.end(), buf, buf + got);
  std::fclose(f);
  const int reps = std::atoi(argv[2]);
  Module m(module_path("nq_psi"));
  Array X = row(x);
  Array k1 = scalar(1), k03 = row({0, 1, 2, 3});
  struct Case {
    const char *name;
    std::vector<const mxArray *> args;
  } cases[] = {{"digamma", {X.get()}}, {"trigamma", {k1.get(), X.get()}},
               {"orders0to3", {k03.get(), X.get()}}};
  for (const Case &c : cases) {
    std::vector<double> t;
    m.call(1, c.args);  // warm-up: the first large result of a process costs more to map
    for (int r = 0; r < reps; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      Result res = m.call(1, c.args);
      const auto t1 = std::chrono::steady_clock::now();
      if (res.failed()) {
        std::fprintf(stderr, "%s: %s\n", c.name, res.error.c_str());
        return 1;
      }
      t.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / x.size());
    }
    std::sort(t.begin(), t.end());
    std::printf("%s %.2f\n", c.name, t[t.size() / 2]);
  }
  return 0;
}
