// What the suites through the stand-in host read in a module's error text.
#ifndef VXMEX_TESTS_HOST_RESULTS_H
#define VXMEX_TESTS_HOST_RESULTS_H

#include <string>

namespace vxtest {

// "NAME: failed to allocate N bytes of memory", N a whole number.
inline bool own_no_memory(const std::string &name, const std::string &error) {
  const std::string head = name + ": failed to allocate ", tail = " bytes of memory";
  if (error.size() <= head.size() + tail.size() || error.compare(0, head.size(), head) != 0 ||
      error.compare(error.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  for (std::size_t i = head.size(); i < error.size() - tail.size(); ++i)
    if (error[i] < '0' || error[i] > '9') return false;
  return true;
}

}  // namespace vxtest

#endif
