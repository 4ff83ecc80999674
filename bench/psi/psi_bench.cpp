// The C++ side of bench/psi/run: nq_psi through the stand-in host and
// Boost.Math (promote_double<false>, its fast setting) in the same process
// on the same points of a raw float64 file.  Prints "case median_ns" lines
// (per point): digamma, trigamma, orders 0..3 (one nq_psi call, four Boost
// calls) and order 10 alone.  With a third argument "alone", nq_psi only
// (for runs under other thread counts).
// Usage: psi_bench FILE RUNS [alone]
#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/polygamma.hpp>
#include <boost/math/special_functions/trigamma.hpp>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/median.h"
#include "bench/raw_file.h"
#include "vxhost.h"

using namespace vxhost;

namespace {

using Fast = boost::math::policies::policy<boost::math::policies::promote_double<false>>;

// Fresh output per call, as the module's result is fresh each call.
std::vector<double> boost_each(const std::vector<double> &x, const std::function<double(double)> &f) {
  std::vector<double> y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = f(x[i]);
  return y;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: psi_bench FILE RUNS\n");
    return 2;
  }
  const std::vector<double> x = vxbench::read_raw<double>(argv[1]);
  const int runs = std::atoi(argv[2]);
  const bool alone = argc > 3 && std::string(argv[3]) == "alone";
  const double n = static_cast<double>(x.size());
  Module m(module_path("nq_psi"));
  Array X = row(x);
  Array k1 = scalar(1), k03 = row({0, 1, 2, 3}), k10 = scalar(10);
  struct Case {
    const char *name;
    std::vector<const mxArray *> args;
    std::function<void()> peer;
  } cases[] = {
      {"digamma", {X.get()}, [&] { boost_each(x, [](double v) { return boost::math::digamma(v, Fast()); }); }},
      {"trigamma", {k1.get(), X.get()}, [&] { boost_each(x, [](double v) { return boost::math::trigamma(v, Fast()); }); }},
      {"orders0to3", {k03.get(), X.get()}, [&] {
         boost_each(x, [](double v) { return boost::math::digamma(v, Fast()); });
         boost_each(x, [](double v) { return boost::math::trigamma(v, Fast()); });
         boost_each(x, [](double v) { return boost::math::polygamma(2, v, Fast()); });
         boost_each(x, [](double v) { return boost::math::polygamma(3, v, Fast()); });
       }},
      {"order10", {k10.get(), X.get()}, [&] { boost_each(x, [](double v) { return boost::math::polygamma(10, v, Fast()); }); }},
  };
  for (const Case &c : cases) {
    bool failed = false;
    auto ours = [&] {
      const Result r = m.call(1, c.args);
      if (r.failed()) failed = true;
    };
    ours();  // untimed first call: the first large result of a process costs more to map
    const double t_ours = vxbench::median_ns(ours, runs, n);
    if (failed) {
      std::fprintf(stderr, "psi_bench: nq_psi failed on %s\n", c.name);
      return 1;
    }
    std::printf("%s %.2f\n", c.name, t_ours);
    if (alone) continue;
    c.peer();
    std::printf("boost_%s %.2f\n", c.name, vxbench::median_ns(c.peer, runs, n));
  }
  return 0;
}
