// The stand-in host's loader: opens a module by path, checks its exports,
// builds argument arrays, calls mexFunction and hands back what came out.
//
//   vxhost::Module m(vxhost::module_path("vx_components"));
//   vxhost::Result r = m.call(2, {vxhost::doubles({2, 2}, {0, 1, 1, 0}).get(),
//                                 vxhost::scalar(6).get()});
//   r.error    -> "" or the text given to mexErrMsgTxt
//   r.out[0]   -> the first result (owned by r)
//   r.leaked   -> scratch blocks from mxMalloc/mxCalloc/mxRealloc not freed
//
// A call that ends in mexErrMsgTxt unwinds to the loader, which reclaims
// every array and block the call obtained and returns no results.
//
// Memory the host cannot give ends the call with kOutOfMemory as its error
// (mxMalloc, mxCalloc, mxCreate*); a failing mxRealloc returns NULL.  To
// test that modules cope, fail_allocation(n) makes the n-th allocation of
// every following call fail:
//
//   vxhost::fail_allocation(2);          // r.error == kOutOfMemory, or the
//   vxhost::Result r = m.call(...);      // module's own message after a
//   vxhost::fail_allocation(0);          // NULL from mxRealloc
#ifndef VXHOST_VXHOST_H
#define VXHOST_VXHOST_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mex.h"

namespace vxhost {

struct ArrayDeleter {
  void operator()(mxArray *a) const;
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

// Arrays for arguments.  Values are column-major; an empty value list means
// all zeros.  Dimensions are kept as given (no trailing-singleton trimming),
// so a 1x1x1x4 argument is 4-D.
Array doubles(const std::vector<std::size_t> &dims, const std::vector<double> &values = {});
Array scalar(double v);
Array row(const std::vector<double> &values);
Array complex_doubles(const std::vector<std::size_t> &dims);
Array sparse_doubles(std::size_t m, std::size_t n);
Array of_class(mxClassID cls, const std::vector<std::size_t> &dims);  // zero-filled
Array chars(const std::vector<std::string> &rows);  // equal-length rows
Array text(const std::string &s);                   // 1-by-N character row

// Reading a result.
std::vector<std::size_t> dims(const mxArray *a);
std::vector<double> values(const mxArray *a);  // the real doubles, column-major
mxClassID class_of(const mxArray *a);

// The host's error for memory it cannot give.
constexpr const char *kOutOfMemory = "out of memory or dimension too large";

// How a failing mxRealloc answers: NULL, the old block left as it was (as
// Octave's does), or the host's error, as the other allocations.
enum class ReallocFailure { returns_null, raises };

// Makes the nth allocation (mxMalloc, mxCalloc, mxRealloc or mxCreate*,
// counted from 1 within each call) of every following call fail; 0 stops
// it.  how also applies to real failures.
void fail_allocation(std::size_t nth, ReallocFailure how = ReallocFailure::returns_null);

// Makes the host have an interrupt (Ctrl-C) pending from the nth call of
// utIsInterruptPending (counted from 1 within each call) on, in every
// following call; 0 stops it.  Modules find utIsInterruptPending at run
// time, as in MATLAB.
void interrupt_at_poll(std::size_t nth);

struct Result {
  std::vector<Array> out;  // the filled result slots, in order
  std::string error;       // empty unless the call ended in mexErrMsgTxt
  std::string printed;     // everything mexPrintf printed
  std::size_t leaked = 0;  // scratch blocks still held after a normal return
  std::size_t live_arrays = 0;  // arrays created but neither returned nor destroyed
  std::size_t allocations = 0;  // allocation calls the module made
  bool failure_injected = false;  // the allocation that fail_allocation chose came
  std::size_t polls = 0;          // utIsInterruptPending calls the module made
  bool interrupted = false;       // one of them answered true
  double longest_poll_gap = 0;    // seconds: the longest stretch between the start,
                                  // the polls and the end of the call
  bool failed() const { return !error.empty(); }
};

class Module {
 public:
  // Throws std::runtime_error when the file cannot be opened, exports other
  // dynamic symbols than mexFunction and mexVersion, or mexVersion does not
  // answer "MATLAB R14 native".
  explicit Module(const std::string &path);
  ~Module();
  Module(const Module &) = delete;
  Module &operator=(const Module &) = delete;

  Result call(int nlhs, const std::vector<const mxArray *> &args) const;
  std::string version() const;

 private:
  void *handle_;
  void (*entry_)(int, mxArray **, int, const mxArray **);
  const char *(*version_)();
};

// Runs code as if it were a module call: mexErrMsgTxt ends it, printing and
// memory are recorded.  For testing kernels directly.
Result run_in_host(const std::function<void()> &body);

// Dynamic symbols a shared object defines (the loader's export check).
std::vector<std::string> exported_symbols(const std::string &path);

// The path of a module built beside the tests, e.g. "vx_morph".
std::string module_path(const std::string &name);

}  // namespace vxhost

#endif
