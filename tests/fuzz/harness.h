// What every fuzz target does with a decoded call: run it through the
// stand-in host, with the chosen allocation failing if the input asks for
// that, and hold the outcome to what the target expects.  Any departure
// prints the call and aborts, so that libFuzzer saves the input.
//
// Outcomes that pass:
//   - the call fails with one of the expected messages;
//   - it succeeds where success is expected, leaves no scratch block and
//     no stray array, prints nothing, and its results pass the target's
//     comparison with its reference;
//   - with an allocation failing: it fails with the host's out-of-memory
//     error or "NAME: failed to allocate N bytes of memory" (or an
//     expected message), returning nothing, or copes and passes as above;
//     either way the same call then runs again without the failure and
//     must pass.
#ifndef VXMEX_TESTS_FUZZ_HARNESS_H
#define VXMEX_TESTS_FUZZ_HARNESS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/fuzz/decode.h"
#include "tests/support/messages.h"
#include "vxhost.h"

namespace vxfuzz {

struct Expect {
  bool ok = false;                  // success is right
  std::vector<std::string> errors;  // messages that are right (as well)
};

using Compare = std::function<std::string(const vxhost::Result &)>;  // "" when right

inline const char *kind_name(const Arg &a) {
  switch (a.kind) {
    case Kind::real: return "double";
    case Kind::complex: return "complex double";
    case Kind::sparse: return "sparse double";
    case Kind::single: return "single";
    case Kind::logical: return "logical";
    case Kind::text: return "char";
    case Kind::cell: return "cell";
    case Kind::structure: return "struct";
    case Kind::integer: return "integer";
  }
  return "?";
}

inline void describe(const Call &c) {
  std::fprintf(stderr, "call: nlhs %d, nrhs %d", c.nlhs, c.nrhs);
  if (c.fail_nth)
    std::fprintf(stderr, ", allocation %zu failing (mxRealloc %s)", c.fail_nth,
                 c.how == vxhost::ReallocFailure::raises ? "raises" : "returns NULL");
  std::fprintf(stderr, "\n");
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const Arg &a = c.args[i];
    std::fprintf(stderr, "  arg %zu: %s (class %d) [", i + 1, kind_name(a), a.cls);
    for (std::size_t j = 0; j < a.dims.size(); ++j)
      std::fprintf(stderr, "%s%zu", j ? " " : "", a.dims[j]);
    std::fprintf(stderr, "]");
    const std::size_t shown = a.values.size() < 24 ? a.values.size() : 24;
    for (std::size_t j = 0; j < shown; ++j) std::fprintf(stderr, " %.17g", a.values[j]);
    if (shown < a.values.size()) std::fprintf(stderr, " ...");
    if (a.kind == Kind::text) {
      std::fprintf(stderr, " codes");
      for (unsigned short ch : a.chars) std::fprintf(stderr, " %u", ch);
    }
    std::fprintf(stderr, "\n");
  }
}

[[noreturn]] inline void finding(const Call &c, const std::string &what) {
  std::fprintf(stderr, "\n=== fuzz finding: %s\n", what.c_str());
  describe(c);
  std::fflush(stderr);
  std::abort();
}

inline bool listed(const std::string &error, const std::vector<std::string> &errors) {
  for (const std::string &e : errors)
    if (error == e) return true;
  return false;
}

// The outcome of a call that ran with all the memory it asked for.
inline void check_outcome(const Call &c, const Expect &e, const vxhost::Result &r,
                          const Compare &compare) {
  if (r.failed()) {
    if (!listed(r.error, e.errors)) finding(c, "unexpected error \"" + r.error + "\"");
    return;
  }
  if (!e.ok) {
    std::string want;
    for (const std::string &m : e.errors) want += " \"" + m + "\"";
    finding(c, "succeeded where it should fail with" + want);
  }
  if (r.leaked) finding(c, std::to_string(r.leaked) + " scratch blocks left unfreed");
  if (r.live_arrays) finding(c, std::to_string(r.live_arrays) + " arrays created and dropped");
  if (!r.printed.empty()) finding(c, "printed \"" + r.printed + "\"");
  const std::string diff = compare(r);
  if (!diff.empty()) finding(c, diff);
}

// The module under test.  Each target opens it in LLVMFuzzerInitialize,
// before fuzzing starts, so that libFuzzer counts its coverage.
inline const vxhost::Module &module(const std::string &name) {
  static const vxhost::Module m(vxhost::module_path(name));
  return m;
}

inline void run(const std::string &name, const Call &c, const Expect &e, const Compare &compare) {
  const vxhost::Module &m = module(name);
  if (c.fail_nth) {
    vxhost::fail_allocation(c.fail_nth, c.how);
    const vxhost::Result r = m.call(c.nlhs, c.arrays());
    vxhost::fail_allocation(0);
    if (!r.failure_injected) {
      check_outcome(c, e, r, compare);
      return;
    }
    if (r.failed()) {
      if (r.error != vxhost::kOutOfMemory && !vxtest::messages::is_no_memory(name, r.error) &&
          !listed(r.error, e.errors))
        finding(c, "with an allocation failing: unexpected error \"" + r.error + "\"");
      if (!r.out.empty()) finding(c, "with an allocation failing: results returned");
    } else {
      check_outcome(c, e, r, compare);
    }
  }
  check_outcome(c, e, m.call(c.nlhs, c.arrays()), compare);
}

// What a fuzz target knows of its module.
struct Target {
  const char *module;
  bool (*too_slow)(const Call &);  // inputs passed over (the reference would be slow); may be null
  Expect (*expect)(const Call &);
  std::string (*compare)(const Call &, const vxhost::Result &);  // "" when right
};

// LLVMFuzzerInitialize: opens the module before fuzzing starts.
inline int open(const Target &t) {
  module(t.module);
  return 0;
}

// LLVMFuzzerTestOneInput: one input decoded, then passed over (-1 keeps it
// out of the corpus) or run and checked.
inline int fuzz_one(const Target &t, const std::uint8_t *data, std::size_t size) {
  const Call c = decode(data, size);
  if (t.too_slow && t.too_slow(c)) return -1;
  run(t.module, c, t.expect(c), [&](const vxhost::Result &r) { return t.compare(c, r); });
  return 0;
}

// Dimensions as mxCreateNumericArray leaves them: trailing sizes of 1
// beyond the second dropped.
inline std::vector<std::size_t> trimmed(std::vector<std::size_t> d) {
  while (d.size() > 2 && d.back() == 1) d.pop_back();
  return d;
}

// Equal bits, except that any NaN matches any NaN.
inline bool same(double a, double b) {
  if (a != a || b != b) return a != a && b != b;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A double with its bits, for messages.
inline std::string bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  char text[64];
  std::snprintf(text, sizeof text, "%.17g (0x%016llx)", v, static_cast<unsigned long long>(b));
  return text;
}

}  // namespace vxfuzz

#endif
