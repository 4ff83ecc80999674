// The messages of the three MEX modules, word for word, for the suites
// that check them (through the stand-in host and the fuzz targets).
//
// Each module's checks run in the order listed.  Besides these, every
// module may end a call with the host's own out-of-memory error or with
// "NAME: failed to allocate N bytes of memory" (is_no_memory below).
#ifndef VXMEX_TESTS_SUPPORT_MESSAGES_H
#define VXMEX_TESTS_SUPPORT_MESSAGES_H

#include <cstddef>
#include <string>

namespace vxtest {
namespace messages {

namespace nq_psi {
inline constexpr char kNotEnoughInputs[] = "Not enough input arguments.";
inline constexpr char kTooManyInputs[] = "Too many input arguments.";
inline constexpr char kArgumentComplex[] = "Argument must be real.";
inline constexpr char kArgumentsComplex[] = "Arguments must be real.";
inline constexpr char kOrderNegative[] = "Order must be nonnegative.";
inline constexpr char kOrderNotConsecutive[] = "Order must be consecutive integers.";
inline constexpr char kNegativeX[] = "X must be nonnegative.";
inline constexpr char kNmax[] = "Internal error (NMAX)";
// The module's own refusal of arrays other than full doubles, after the
// complex tests (one-argument form, two-argument form).
inline constexpr char kArgumentNotDouble[] = "Argument must be a full double array.";
inline constexpr char kArgumentsNotDouble[] = "Arguments must be full double arrays.";
}  // namespace nq_psi

namespace vx_components {
inline constexpr char kUsage[] = "usage: [L,NUM]=vx_components(BW,CONN)";
inline constexpr char kInputs[] = "vx_components: 2 input arguments required";
inline constexpr char kOutputs[] = "vx_components: 2 output argument required";
inline constexpr char kBwClass[] = "vx_components: BW must be numeric, real, full and double";
inline constexpr char kBwDims[] = "vx_components: BW must be 2 or 3-dimensional";
inline constexpr char kConnClass[] = "vx_components: CONN must be numeric, real, full and double";
inline constexpr char kConnValue[] = "vx_components: CONN must be 6, 18 or 26";
}  // namespace vx_components

namespace vx_morph {
inline constexpr char kUsage[] = "usage: ima = vx_morph(ima,kernel,function)";
inline constexpr char kInputs[] = "vx_morph: 3 input arguments required";
inline constexpr char kOutputs[] = "vx_morph: 1 output argument required";
inline constexpr char kImaClass[] = "vx_morph: ima must be numeric, real, full and double";
inline constexpr char kImaDims[] = "vx_morph: ima must be 2 or 3-dimensional";
inline constexpr char kKernelClass[] = "vx_morph: kernel must be numeric, real, full and double";
inline constexpr char kDimsDiffer[] = "vx_morph: ima and kernel must have same dimensionality";
inline constexpr char kFunctionNotString[] = "vx_morph: function should be a string";
inline constexpr char kFunctionValue[] = "vx_morph: function must have value 'dilate' or 'erode'";
}  // namespace vx_morph

// "MODULE: failed to allocate N bytes of memory", N a whole number.
inline bool is_no_memory(const std::string &module, const std::string &error) {
  const std::string head = module + ": failed to allocate ", tail = " bytes of memory";
  if (error.size() <= head.size() + tail.size() || error.compare(0, head.size(), head) != 0 ||
      error.compare(error.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  for (std::size_t i = head.size(); i < error.size() - tail.size(); ++i)
    if (error[i] < '0' || error[i] > '9') return false;
  return true;
}

}  // namespace messages
}  // namespace vxtest

#endif
