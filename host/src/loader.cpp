// The stand-in host's loader: module files, argument arrays and calls.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <stdexcept>

#include "context.h"
#include "vxhost.h"

namespace vxhost {

// Checks and opens a module file, builds argument arrays, and runs module code under a CallContext
// that records its memory, printing and polls. Module::call and run_in_host both go through
// guarded, which makes a context current, runs the body, catches Abort and passes the context to
// finish. There, result arrays move out of the context into the Result and whatever is left is
// freed. Argument arrays are built with no context current, so they belong to the caller and not
// to a call.
void ArrayDeleter::operator()(mxArray *a) const { vxhost_destroy(a); }

namespace {

#if __SIZEOF_POINTER__ == 8
constexpr unsigned char kElfClass = ELFCLASS64;
inline int symbol_binding(unsigned char info) { return ELF64_ST_BIND(info); }
#else
constexpr unsigned char kElfClass = ELFCLASS32;
inline int symbol_binding(unsigned char info) { return ELF32_ST_BIND(info); }
#endif

Array make(mxClassID cls, const std::vector<std::size_t> &dims, bool complex = false,
           bool sparse = false) {
  // Built outside any call: the caller owns it.
  CallContext *saved = vxhost_context();
  // With no current context the array is neither counted towards fail_allocation nor entered in a
  // running call's arrays, so finish will not reclaim it.
  vxhost_set_context(nullptr);
  Array a(vxhost_new_array(cls, dims.size(), dims.data(), complex, sparse));
  vxhost_set_context(saved);
  return a;
}

std::size_t count_of(const std::vector<std::size_t> &dims) {
  return std::accumulate(dims.begin(), dims.end(), std::size_t{1},
                         [](std::size_t a, std::size_t b) { return a * b; });
}

// Ends a call: hands over the results or, after an error, reclaims all.
Result finish(CallContext &ctx, mxArray **plhs, int slots, bool failed) {
  Result r;
  r.printed = ctx.printed;
  r.allocations = ctx.allocations;
  r.failure_injected = ctx.failure_injected;
  // Closes the stretch from the last poll to the end, so it must come before longest_poll_gap is
  // copied. A call that never polled reports its whole duration.
  vxhost_note_poll_gap(&ctx);
  r.polls = ctx.polls;
  r.interrupted = ctx.interrupted;
  r.longest_poll_gap = ctx.longest_poll_gap;
  if (failed) {
    r.error = ctx.error;
  } else {
    for (int i = 0; i < slots; ++i) {
      // Results end at the first empty slot. An array placed after a gap stays in ctx.arrays, is
      // counted in live_arrays and gets destroyed below.
      if (!plhs[i]) break;
      // The erase both proves the call created the array and takes it from the context, so the
      // loop below does not destroy what r.out now owns. The same array in two slots fails here
      // the second time.
      if (!ctx.arrays.erase(plhs[i])) {
        r.error = "vxhost: a result slot holds an array the call did not create";
        break;
      }
      r.out.emplace_back(plhs[i]);
    }
    r.leaked = ctx.blocks.size();
    r.live_arrays = ctx.arrays.size();
    if (!ctx.fault.empty()) r.error = "vxhost: " + ctx.fault;
  }
  // Must precede the loop: vxhost_destroy erases from the current context's arrays, which would
  // change the set being iterated.
  vxhost_set_context(nullptr);
  for (mxArray *a : ctx.arrays) vxhost_destroy(a);
  for (auto &b : ctx.blocks) std::free(b.first);
  if (failed) r.out.clear();
  return r;
}

Result guarded(const std::function<void(mxArray **)> &body, int slots) {
  CallContext ctx;
  // Slots start as null so that finish can tell which ones the body filled.
  std::vector<mxArray *> plhs(static_cast<std::size_t>(slots), nullptr);
  vxhost_set_context(&ctx);
  bool failed = false;
  try {
    body(plhs.data());
  } catch (const Abort &) {
    failed = true;
  }
  return finish(ctx, plhs.data(), slots, failed);
}

}  // namespace

Array doubles(const std::vector<std::size_t> &dims, const std::vector<double> &values) {
  Array a = make(mxDOUBLE_CLASS, dims);
  const std::size_t n = count_of(dims);
  if (!values.empty()) {
    if (values.size() != n) throw std::invalid_argument("doubles: value count != size");
    std::memcpy(a->real, values.data(), n * sizeof(double));
  }
  return a;
}

Array scalar(double v) { return doubles({1, 1}, {v}); }
Array row(const std::vector<double> &values) { return doubles({1, values.size()}, values); }
Array complex_doubles(const std::vector<std::size_t> &dims) {
  return make(mxDOUBLE_CLASS, dims, true);
}
Array sparse_doubles(std::size_t m, std::size_t n) {
  return make(mxDOUBLE_CLASS, {m, n}, false, true);
}
Array of_class(mxClassID cls, const std::vector<std::size_t> &dims) { return make(cls, dims); }

Array chars(const std::vector<std::string> &rows) {
  const std::size_t m = rows.size(), n = rows.empty() ? 0 : rows[0].size();
  Array a = make(mxCHAR_CLASS, {m, n});
  auto *c = static_cast<unsigned short *>(a->real);
  for (std::size_t i = 0; i < m; ++i) {
    if (rows[i].size() != n) throw std::invalid_argument("chars: rows differ in length");
    // Column-major: rows "ab" and "cd" (m = 2) are stored as a, c, b, d. The cast through unsigned
    // char keeps bytes above 127 from being sign-extended to 16 bits.
    for (std::size_t j = 0; j < n; ++j) c[i + j * m] = static_cast<unsigned char>(rows[i][j]);
  }
  return a;
}

Array text(const std::string &s) {
  Array a = make(mxCHAR_CLASS, {1, s.size()});
  auto *c = static_cast<unsigned short *>(a->real);
  for (std::size_t j = 0; j < s.size(); ++j) c[j] = static_cast<unsigned char>(s[j]);
  return a;
}

std::vector<std::size_t> dims(const mxArray *a) {
  return std::vector<std::size_t>(a->dims.begin(), a->dims.end());
}

std::vector<double> values(const mxArray *a) {
  if (a->cls != mxDOUBLE_CLASS) throw std::invalid_argument("values: not a double array");
  const auto *p = static_cast<const double *>(a->real);
  return p ? std::vector<double>(p, p + count_of(dims(a))) : std::vector<double>{};
}

mxClassID class_of(const mxArray *a) { return a->cls; }

std::vector<std::string> exported_symbols(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  const std::string img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto at = [&](std::size_t off, std::size_t len) {
    // Compares by subtraction because off + len could wrap. With 100 bytes, off 90 and len 20, 20
    // exceeds the 10 left and it throws.
    if (off > img.size() || len > img.size() - off)
      throw std::runtime_error(path + ": truncated ELF file");
    return img.data() + off;
  };
  ElfW(Ehdr) eh;
  std::memcpy(&eh, at(0, sizeof eh), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != kElfClass ||
      eh.e_shentsize != sizeof(ElfW(Shdr)))
    throw std::runtime_error(path + ": not an ELF object of this architecture");
  std::vector<ElfW(Shdr)> sh(eh.e_shnum);
  std::memcpy(sh.data(), at(eh.e_shoff, sh.size() * sizeof(ElfW(Shdr))),
              sh.size() * sizeof(ElfW(Shdr)));
  std::vector<std::string> names;
  for (const ElfW(Shdr) &s : sh) {
    if (s.sh_type != SHT_DYNSYM || s.sh_link >= sh.size()) continue;
    const ElfW(Shdr) &strs = sh[s.sh_link];
    const std::size_t n = s.sh_size / sizeof(ElfW(Sym));
    // Entry 0 of an ELF symbol table is the reserved null symbol.
    for (std::size_t i = 1; i < n; ++i) {
      ElfW(Sym) sym;
      std::memcpy(&sym, at(s.sh_offset + i * sizeof sym, sizeof sym), sizeof sym);
      const int bind = symbol_binding(sym.st_info);
      // Undefined symbols are imports, and local ones are not visible to other objects; neither
      // counts as an export.
      if (sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_ABS || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      if (sym.st_name >= strs.sh_size) throw std::runtime_error(path + ": bad symbol name");
      // The name is read up to its NUL; the terminator std::string keeps after img stops the read
      // at the end of the file at the latest.
      names.emplace_back(at(strs.sh_offset + sym.st_name, 1));
    }
  }
  return names;
}

Module::Module(const std::string &path) : handle_(nullptr), entry_(nullptr), version_(nullptr) {
  std::vector<std::string> names = exported_symbols(path);
  // Symbol table order is not fixed, so the names are sorted before the comparison. Checking ahead
  // of dlopen means a file with other exports is refused before its initialisers can run.
  std::sort(names.begin(), names.end());
  if (names != std::vector<std::string>{"mexFunction", "mexVersion"}) {
    std::string got;
    for (const auto &n : names) got += " " + n;
    throw std::runtime_error(path + ": exports" + got + " instead of mexFunction mexVersion");
  }
  // RTLD_NOW makes unresolved functions fail here and not in the middle of a call; RTLD_LOCAL
  // keeps the equal symbol names of several modules apart.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error(dlerror());
  entry_ = reinterpret_cast<decltype(entry_)>(dlsym(handle_, "mexFunction"));
  version_ = reinterpret_cast<decltype(version_)>(dlsym(handle_, "mexVersion"));
  if (!entry_ || !version_ || version() != "MATLAB R14 native") {
    // The destructor does not run when the constructor throws, so the handle is closed here.
    dlclose(handle_);
    throw std::runtime_error(path + ": mexFunction/mexVersion missing or wrong version text");
  }
}

Module::~Module() { dlclose(handle_); }

std::string Module::version() const { return version_(); }

Result Module::call(int nlhs, const std::vector<const mxArray *> &args) const {
  // The copy gives the module a pointer array of its own, leaving args untouched.
  std::vector<const mxArray *> prhs(args);
  const int nrhs = static_cast<int>(prhs.size());
  auto *entry = entry_;
  // MATLAB always offers at least one result slot.
  return guarded(
      [&](mxArray **plhs) { entry(nlhs, plhs, nrhs, prhs.empty() ? nullptr : prhs.data()); },
      nlhs > 1 ? nlhs : 1);
}

void fail_allocation(std::size_t nth, ReallocFailure how) {
  vxhost_set_allocation_failure(nth, how == ReallocFailure::returns_null);
}

void interrupt_at_poll(std::size_t nth) { vxhost_set_interrupt(nth); }

Result run_in_host(const std::function<void()> &body) {
  // The body gets no slots, so out stays empty; arrays it leaves behind show up in live_arrays and
  // are destroyed by finish.
  return guarded([&](mxArray **) { body(); }, 1);
}

std::string module_path(const std::string &name) {
  return std::string(VXHOST_MODULE_DIR) + "/" + name + VXHOST_MODULE_SUFFIX;
}

}  // namespace vxhost
