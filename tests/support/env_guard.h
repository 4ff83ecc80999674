// Sets or unsets an environment variable for a scope, and puts back what
// it held before (or unsets it again) when the scope ends.
//
//   vxtest::EnvGuard threads("VXMEX_NUM_THREADS", "1");
//   threads.set("8");        // or set(nullptr) to unset it
#ifndef VXMEX_TESTS_SUPPORT_ENV_GUARD_H
#define VXMEX_TESTS_SUPPORT_ENV_GUARD_H

#include <stdlib.h>

#include <string>

namespace vxtest {

class EnvGuard {
 public:
  EnvGuard(const char *name, const char *value) : name_(name) {
    const char *old = ::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    set(value);
  }
  ~EnvGuard() { set(had_ ? old_.c_str() : nullptr); }
  EnvGuard(const EnvGuard &) = delete;
  EnvGuard &operator=(const EnvGuard &) = delete;

  void set(const char *value) const {
    if (value)
      ::setenv(name_.c_str(), value, 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

}  // namespace vxtest

#endif
