// Times vx_morph through the stand-in host, the pass alone, and the
// literal fold, on the raw data that gen_data.py writes.  Also the host
// floor: a call with an empty kernel (create, copy, release the result).
// Prints one line per measurement:
//   <tool> <image> <kernel> <op> <median ns per voxel> <runs>
// Usage: morph_bench DATA_DIR [RUNS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/median.h"
#include "kernel/allocator.h"
#include "morph/morph.h"
#include "tests/reference/literal_fold.h"
#include "vxhost.h"

namespace {

using vxmex::index_t;
using vxmex::Triple;

std::vector<double> read_raw(const std::string &path, std::size_t n) {
  std::vector<double> v(n);
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f || std::fread(v.data(), sizeof(double), n, f) != n) {
    std::fprintf(stderr, "morph_bench: cannot read %zu doubles from %s\n", n, path.c_str());
    std::exit(1);
  }
  std::fclose(f);
  return v;
}

std::vector<std::size_t> dims_of(Triple t) {
  std::vector<std::size_t> d = {std::size_t(t.nx), std::size_t(t.ny)};
  if (t.nz > 1) d.push_back(std::size_t(t.nz));
  return d;
}

bool same_bits(const double *a, const double *b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: morph_bench DATA_DIR [RUNS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  vxhost::Module morph(vxhost::module_path("vx_morph"));

  struct Image {
    const char *name;
    Triple d;
  };
  struct Kernel {
    const char *name;
    Triple d;
  };
  struct Case {
    Image img;
    Kernel ker;
    bool fold;  // also time the literal fold and the direct loop
  };
  const Image grey3{"grey3", {256, 256, 256}}, blobs3{"blobs3", {256, 256, 256}},
      grey2{"grey2", {4096, 4096, 1}};
  const Kernel box3{"box3", {3, 3, 3}}, ball7{"ball7", {7, 7, 7}}, box5{"box5", {5, 5, 1}},
      wts3{"wts3", {3, 3, 3}};
  const Case cases[] = {{grey3, box3, false}, {blobs3, box3, false}, {grey3, ball7, false},
                        {blobs3, ball7, false}, {grey2, box5, false}, {grey3, wts3, true}};

  int status = 0;
  {
    // What every call pays before any folding: the result's creation in
    // the host (its pages mapped on first touch), the copy, the release.
    const std::vector<double> img = read_raw(dir + "/grey3.raw", grey3.d.count());
    const vxhost::Array ima = vxhost::doubles(dims_of(grey3.d), img);
    const vxhost::Array none = vxhost::doubles({0, 0, 0});
    const vxhost::Array fn = vxhost::text("dilate");
    const double floor = vxbench::median_ns(
        [&] { vxhost::Result r = morph.call(1, {ima.get(), none.get(), fn.get()}); }, runs,
        grey3.d.count());
    std::printf("host_floor grey3 empty dilate %.3f %d\n", floor, runs);
  }
  for (const Case &c : cases) {
    const std::vector<double> img = read_raw(dir + "/" + c.img.name + ".raw", c.img.d.count());
    const std::vector<double> ker = read_raw(dir + "/" + c.ker.name + ".raw", c.ker.d.count());
    const vxhost::Array ima = vxhost::doubles(dims_of(c.img.d), img);
    const vxhost::Array kernel = vxhost::doubles(dims_of(c.ker.d), ker);
    for (bool dilate : {true, false}) {
      const char *op = dilate ? "dilate" : "erode";
      const vxhost::Array fn = vxhost::text(op);
      std::vector<double> got;
      const double own = vxbench::median_ns(
          [&] {
            vxhost::Result r = morph.call(1, {ima.get(), kernel.get(), fn.get()});
            if (r.failed()) {
              std::fprintf(stderr, "vx_morph failed: %s\n", r.error.c_str());
              std::exit(1);
            }
            if (got.empty()) got = vxhost::values(r.out[0].get());
          },
          runs, double(c.img.d.count()));
      std::printf("vx_morph %s %s %s %.3f %d\n", c.img.name, c.ker.name, op, own, runs);
      // The pass alone, into an output whose pages are already mapped.
      std::vector<double> out(img.size());
      const double pass = vxbench::median_ns(
          [&] {
            vxmex::morph::do_it(img.data(), c.img.d, ker.data(), c.ker.d, dilate, out.data(),
                                vxmex::heap_allocator());
          },
          runs, double(c.img.d.count()));
      std::printf("pass %s %s %s %.3f %d\n", c.img.name, c.ker.name, op, pass, runs);
      if (!same_bits(out.data(), got.data(), out.size())) {
        std::fprintf(stderr, "morph_bench: the pass and the module disagree\n");
        status = 1;
      }
      std::fflush(stdout);
      if (!c.fold) continue;
      const int fold_runs = 3;
      std::vector<double> want;
      const double fold = vxbench::median_ns(
          [&] { want = vxmex::reference::literal_fold(img, c.img.d, ker, c.ker.d, dilate); }, fold_runs,
          double(c.img.d.count()));
      std::printf("literal_fold %s %s %s %.3f %d\n", c.img.name, c.ker.name, op, fold, fold_runs);
      std::vector<double> direct;
      const double dl = vxbench::median_ns([&] { direct = vxmex::reference::direct_loop(img, c.img.d, ker, c.ker.d, dilate); },
                                  fold_runs, double(c.img.d.count()));
      std::printf("direct_loop %s %s %s %.3f %d\n", c.img.name, c.ker.name, op, dl, fold_runs);
      std::fflush(stdout);
      if (!same_bits(got.data(), want.data(), want.size()) ||
          !same_bits(direct.data(), want.data(), want.size())) {
        std::fprintf(stderr, "morph_bench: %s %s %s differs from the literal fold\n", c.img.name,
                     c.ker.name, op);
        status = 1;
      }
    }
  }
  return status;
}
