// libmx of the stand-in host: arrays, host memory and IEEE values.
//
// Blocks and arrays obtained while a call is running are recorded in the
// call's context, so that the loader can reclaim them when the call ends in
// an error and report scratch blocks left over after a normal return.
//
// Memory that cannot be had is reported as the numerical hosts report it:
// mxMalloc, mxCalloc and array creation raise the host's error (the call
// ends as with mexErrMsgTxt), and mxRealloc returns NULL, leaving the block
// as it was (or raises too, when so configured).  Any one allocation of a
// call can be made to fail on purpose.
//
// utIsInterruptPending answers as MATLAB's does once the user has pressed
// Ctrl-C: from a chosen poll of each call on (vxhost::interrupt_at_poll).
// The loader records how many polls came and the longest time between
// them.
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "context.h"
#include "vxhost.h"

namespace {

vxhost::CallContext *current = nullptr;
std::size_t fail_nth = 0;
bool realloc_null = true;
std::size_t interrupt_nth = 0;

// Counts one allocation of the running call; false when it is the one
// chosen to fail.
bool granted() {
  if (!current) return true;
  if (++current->allocations != fail_nth) return true;
  current->failure_injected = true;
  return false;
}

// The host's error for memory it cannot give; outside a call there is
// nobody to tell.
[[noreturn]] void raise_no_memory() {
  if (!current) std::abort();
  current->error = vxhost::kOutOfMemory;
  throw vxhost::Abort{};
}

// a * b, or false when it does not fit.
bool times(std::size_t a, std::size_t b, std::size_t *out) {
  return !__builtin_mul_overflow(a, b, out);
}

std::size_t element_size(mxClassID cls) {
  switch (cls) {
    case mxDOUBLE_CLASS: case mxINT64_CLASS: case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS: case mxUINT16_CLASS: case mxCHAR_CLASS: return 2;
    case mxINT8_CLASS: case mxUINT8_CLASS: case mxLOGICAL_CLASS: return 1;
    default: return 0;  // cells, structures: no data of their own here
  }
}

std::size_t element_count(const mxArray *a) {
  std::size_t n = 1;
  for (mwSize d : a->dims) n *= static_cast<std::size_t>(d);
  return n;
}

// Element count of a size list, or false when it does not fit.
bool checked_count(const std::vector<mwSize> &dims, std::size_t *out) {
  std::size_t n = 1;
  for (mwSize d : dims)
    if (!times(n, static_cast<std::size_t>(d), &n)) return false;
  *out = n;
  return true;
}

void *zeroed(std::size_t bytes) { return bytes ? std::calloc(bytes, 1) : nullptr; }

// Data of an uninitialised array below the mapping size holds this byte
// throughout, so that a test sees any element a module leaves unwritten.
constexpr unsigned char kUnwritten = 0xA5;

void *unwritten(std::size_t bytes) {
  void *p = bytes ? std::malloc(bytes) : nullptr;
  if (p) std::memset(p, kUnwritten, bytes);
  return p;
}

// Large data gets a zeroed mapping of its own, aligned to 2 MiB and offered
// transparent huge pages, as numerical hosts and numpy allocate their big
// arrays: a fresh result then faults in 2 MiB at a time, not 4 KiB.
constexpr std::size_t kHuge = std::size_t(2) << 20;
constexpr std::size_t kMapFrom = std::size_t(8) << 20;

void *mapped_zeroed(std::size_t bytes, std::size_t *mapped) {
  const std::size_t len = (bytes + kHuge - 1) / kHuge * kHuge;
  void *p = mmap(nullptr, len + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (base + kHuge - 1) / kHuge * kHuge;
  if (start > base) munmap(p, start - base);
  const std::size_t tail = base + len + kHuge - (start + len);
  if (tail) munmap(reinterpret_cast<void *>(start + len), tail);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void *>(start), len, MADV_HUGEPAGE);
#endif
  *mapped = len;
  return reinterpret_cast<void *>(start);
}

enum class Data { zeroed, unwritten };

mxArray *make(mxClassID cls, std::size_t ndims, const std::size_t *dims, bool complex,
              bool sparse, Data data = Data::zeroed) {
  if (!granted()) raise_no_memory();
  auto *a = new mxArray;
  a->cls = cls;
  a->sparse = sparse;
  for (std::size_t i = 0; i < ndims; ++i) a->dims.push_back(static_cast<mwSize>(dims[i]));
  while (a->dims.size() < 2) a->dims.push_back(a->dims.empty() ? 0 : 1);
  a->elsize = element_size(cls);
  // A sparse array holds one stored element; its data is not m*n values.
  std::size_t count = 1, bytes = 0;
  if (!(sparse || checked_count(a->dims, &count)) || !times(count, a->elsize, &bytes)) {
    delete a;
    raise_no_memory();
  }
  a->mapped = 0;
  a->real = bytes >= kMapFrom ? mapped_zeroed(bytes, &a->mapped) : nullptr;
  if (!a->mapped) a->real = data == Data::zeroed ? zeroed(bytes) : unwritten(bytes);
  a->imag = complex ? std::calloc(bytes ? bytes : 1, 1) : nullptr;
  if ((bytes && !a->real) || (complex && !a->imag)) {
    vxhost_destroy(a);
    raise_no_memory();
  }
  if (current) current->arrays.insert(a);
  return a;
}

mxArray *numeric_array(mwSize ndim, const mwSize *dims, mxClassID classid, mxComplexity flag,
                       Data data) {
  // Trailing sizes of 1 beyond the second add no dimension.
  std::size_t n = static_cast<std::size_t>(ndim);
  while (n > 2 && dims[n - 1] == 1) --n;
  std::vector<std::size_t> d(dims, dims + n);
  return make(classid, d.size(), d.data(), flag == mxCOMPLEX, false, data);
}

template <typename T>
double first_as_double(const void *p) {
  return static_cast<double>(*static_cast<const T *>(p));
}

}  // namespace

extern "C" {

vxhost::CallContext *vxhost_context(void) { return current; }
void vxhost_set_context(vxhost::CallContext *ctx) { current = ctx; }

mxArray *vxhost_new_array(mxClassID cls, std::size_t ndims, const std::size_t *dims,
                          bool complex, bool sparse) {
  return make(cls, ndims, dims, complex, sparse);
}

void vxhost_set_allocation_failure(std::size_t nth, bool realloc_returns_null) {
  fail_nth = nth;
  realloc_null = realloc_returns_null;
}

void vxhost_set_interrupt(std::size_t nth) { interrupt_nth = nth; }

void vxhost_note_poll_gap(vxhost::CallContext *ctx) {
  const auto now = std::chrono::steady_clock::now();
  const double gap = std::chrono::duration<double>(now - ctx->last_poll).count();
  if (gap > ctx->longest_poll_gap) ctx->longest_poll_gap = gap;
  ctx->last_poll = now;
}

bool utIsInterruptPending(void) {
  if (!current) return false;
  vxhost_note_poll_gap(current);
  ++current->polls;
  if (interrupt_nth == 0 || current->polls < interrupt_nth) return false;
  current->interrupted = true;
  return true;
}

void mxDestroyArray(mxArray *a) {
  if (!a) return;
  if (current && !current->arrays.count(a)) {
    current->fault = "mxDestroyArray of an array the call did not create";
    return;
  }
  vxhost_destroy(a);
}

void vxhost_destroy(mxArray *a) {
  if (!a) return;
  if (current) current->arrays.erase(a);
  if (a->mapped)
    munmap(a->real, a->mapped);
  else
    std::free(a->real);
  std::free(a->imag);
  delete a;
}

mwSize mxGetM(const mxArray *a) { return a->dims[0]; }

mwSize mxGetN(const mxArray *a) {
  mwSize n = 1;
  for (std::size_t i = 1; i < a->dims.size(); ++i) n *= a->dims[i];
  return n;
}

mwSize mxGetNumberOfDimensions(const mxArray *a) { return static_cast<mwSize>(a->dims.size()); }
const mwSize *mxGetDimensions(const mxArray *a) { return a->dims.data(); }
double *mxGetPr(const mxArray *a) { return static_cast<double *>(a->real); }

double mxGetScalar(const mxArray *a) {
  if (!a->real || (!a->sparse && element_count(a) == 0)) return 0.0;
  switch (a->cls) {
    case mxDOUBLE_CLASS: return first_as_double<double>(a->real);
    case mxSINGLE_CLASS: return first_as_double<float>(a->real);
    case mxINT8_CLASS: return first_as_double<signed char>(a->real);
    case mxUINT8_CLASS: case mxLOGICAL_CLASS: return first_as_double<unsigned char>(a->real);
    case mxINT16_CLASS: return first_as_double<short>(a->real);
    case mxUINT16_CLASS: case mxCHAR_CLASS: return first_as_double<unsigned short>(a->real);
    case mxINT32_CLASS: return first_as_double<int>(a->real);
    case mxUINT32_CLASS: return first_as_double<unsigned>(a->real);
    case mxINT64_CLASS: return first_as_double<long long>(a->real);
    case mxUINT64_CLASS: return first_as_double<unsigned long long>(a->real);
    default: return 0.0;
  }
}

int mxGetString(const mxArray *a, char *buf, mwSize buflen) {
  if (!(buflen > 0)) return 1;
  if (a->cls != mxCHAR_CLASS) {
    buf[0] = '\0';
    return 1;
  }
  const std::size_t n = element_count(a);
  const std::size_t room = static_cast<std::size_t>(buflen) - 1;
  const std::size_t k = n < room ? n : room;
  const auto *c = static_cast<const unsigned short *>(a->real);
  for (std::size_t i = 0; i < k; ++i) buf[i] = static_cast<char>(c[i]);
  buf[k] = '\0';
  return k == n ? 0 : 1;
}

bool mxIsNumeric(const mxArray *a) {
  return a->cls == mxDOUBLE_CLASS || a->cls == mxSINGLE_CLASS ||
         (a->cls >= mxINT8_CLASS && a->cls <= mxUINT64_CLASS);
}
bool mxIsComplex(const mxArray *a) { return a->imag != nullptr; }
bool mxIsSparse(const mxArray *a) { return a->sparse; }
bool mxIsDouble(const mxArray *a) { return a->cls == mxDOUBLE_CLASS; }
bool mxIsChar(const mxArray *a) { return a->cls == mxCHAR_CLASS; }

double mxGetInf(void) { return std::numeric_limits<double>::infinity(); }
bool mxIsInf(double x) { return std::isinf(x); }
bool mxIsNaN(double x) { return std::isnan(x); }

mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag) {
  const std::size_t dims[2] = {static_cast<std::size_t>(m), static_cast<std::size_t>(n)};
  return make(mxDOUBLE_CLASS, 2, dims, flag == mxCOMPLEX, false);
}

mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                              mxComplexity flag) {
  return numeric_array(ndim, dims, classid, flag, Data::zeroed);
}

mxArray *mxCreateUninitNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                                    mxComplexity flag) {
  return numeric_array(ndim, dims, classid, flag, Data::unwritten);
}

mxArray *mxCreateUninitNumericMatrix(mwSize m, mwSize n, mxClassID classid, mxComplexity flag) {
  const mwSize dims[2] = {m, n};
  return numeric_array(2, dims, classid, flag, Data::unwritten);
}

mxArray *mxCreateDoubleScalar(double value) {
  const std::size_t dims[2] = {1, 1};
  mxArray *a = make(mxDOUBLE_CLASS, 2, dims, false, false);
  *static_cast<double *>(a->real) = value;
  return a;
}

void *mxMalloc(std::size_t n) {
  void *p = granted() ? std::malloc(n ? n : 1) : nullptr;
  if (!p) raise_no_memory();
  if (current) current->blocks[p] = n;
  return p;
}

void *mxCalloc(std::size_t n, std::size_t size) {
  void *p = granted() ? std::calloc(n ? n : 1, size ? size : 1) : nullptr;
  if (!p) raise_no_memory();
  if (current) current->blocks[p] = n * size;
  return p;
}

void *mxRealloc(void *ptr, std::size_t size) {
  if (!ptr) return mxMalloc(size);
  std::size_t held = 0;
  bool ours = false;
  if (current) {
    auto it = current->blocks.find(ptr);
    if (it == current->blocks.end()) {
      current->fault = "mxRealloc of a block the host did not give out";
    } else {
      held = it->second;
      ours = true;
      current->blocks.erase(it);
    }
  }
  void *p = granted() ? std::realloc(ptr, size ? size : 1) : nullptr;
  if (!p) {
    if (ours) current->blocks[ptr] = held;  // still valid, still the call's
    if (realloc_null) return nullptr;
    raise_no_memory();
  }
  if (current) current->blocks[p] = size;
  return p;
}

void mxFree(void *ptr) {
  if (!ptr) return;
  if (current && !current->blocks.erase(ptr)) {
    current->fault = "mxFree of a block the host did not give out";
    return;  // not ours to free
  }
  std::free(ptr);
}

}  // extern "C"
