// What the parts of the consumer share: a failure count, and checks.
#ifndef VXMEX_CONSUMER_CHECKS_H
#define VXMEX_CONSUMER_CHECKS_H

#include <cmath>
#include <cstddef>
#include <cstdio>

namespace consumer {

inline int failures = 0;

inline void expect(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "consumer: wrong %s\n", what);
    ++failures;
  }
}

// Every element within rel (relative) of its value.
template <class T, std::size_t N>
bool near(const T (&got)[N], const double (&want)[N], double rel) {
  for (std::size_t i = 0; i < N; ++i) {
    const double g = static_cast<double>(got[i]);
    if (!(std::fabs(g - want[i]) <= rel * std::fabs(want[i]))) return false;
  }
  return true;
}

// Calls f.run<T>() for every T of the list.
template <class... Ts, class F>
void for_each_type(F f) {
  (f.template run<Ts>(), ...);
}

// One per module, each in a source of its own.
void psi_entries();
void components_entries();
void morph_entries();

}  // namespace consumer

#endif
