// Calls a MEX module through the stand-in host for the Python tests, so
// that they compare the package with the modules' bits.
//
//   mex_call MODULE NLHS < request > reply
//
// request (little-endian, native sizes): u32 argument count, then per
// argument u8 kind (0: double array, 1: character row), then for a double
// array u32 dimension count, u64 sizes, doubles in column-major order; for
// a character row u64 length and the bytes.
// reply: u8 0 and u32 result count, then per result u32 dimension count,
// u64 sizes and the doubles; or u8 1, u64 length and the module's error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "vxhost.h"

namespace {

template <class T>
T get() {
  T v;
  if (std::fread(&v, sizeof v, 1, stdin) != 1) throw std::runtime_error("short request");
  return v;
}

template <class T>
void put(const T &v) {
  std::fwrite(&v, sizeof v, 1, stdout);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mex_call MODULE NLHS < request > reply\n");
    return 2;
  }
  try {
    vxhost::Module module(vxhost::module_path(argv[1]));
    std::vector<vxhost::Array> args;
    const auto n = get<std::uint32_t>();
    for (std::uint32_t a = 0; a < n; ++a) {
      if (get<std::uint8_t>() == 0) {
        std::vector<std::size_t> dims(get<std::uint32_t>());
        std::size_t count = 1;
        for (auto &d : dims) count *= (d = static_cast<std::size_t>(get<std::uint64_t>()));
        std::vector<double> values(count);
        if (count && std::fread(values.data(), sizeof(double), count, stdin) != count)
          throw std::runtime_error("short request");
        args.push_back(count ? vxhost::doubles(dims, values) : vxhost::doubles(dims));
      } else {
        std::string s(static_cast<std::size_t>(get<std::uint64_t>()), '\0');
        if (!s.empty() && std::fread(&s[0], 1, s.size(), stdin) != s.size()) throw std::runtime_error("short request");
        args.push_back(vxhost::text(s));
      }
    }
    std::vector<const mxArray *> in;
    for (const auto &a : args) in.push_back(a.get());
    const vxhost::Result r = module.call(std::atoi(argv[2]), in);
    if (r.failed()) {
      put(std::uint8_t{1});
      put(static_cast<std::uint64_t>(r.error.size()));
      std::fwrite(r.error.data(), 1, r.error.size(), stdout);
      return 0;
    }
    put(std::uint8_t{0});
    put(static_cast<std::uint32_t>(r.out.size()));
    for (const auto &o : r.out) {
      const auto dims = vxhost::dims(o.get());
      put(static_cast<std::uint32_t>(dims.size()));
      for (auto d : dims) put(static_cast<std::uint64_t>(d));
      const auto values = vxhost::values(o.get());
      std::fwrite(values.data(), sizeof(double), values.size(), stdout);
    }
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "mex_call: %s\n", e.what());
    return 1;
  }
}
