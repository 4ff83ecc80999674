// Times vx_morph through the stand-in host, the pass alone, and the
// literal fold, on the raw data that gen_data.py writes; the cases take
// turns, one call each per round, RUNS rounds.  Also the host
// floor: a call with an empty kernel (create, copy, release the result).
// Both vx_morph and the pass take vxmex::thread_count() threads.  Prints
// one line per measurement:
//   <tool> <image> <kernel> <op> <median ns per voxel> <runs>
// With `threads`, only vx_morph and the pass, each run of a case on one
// thread, on eight and on the default count in turn (VXMEX_NUM_THREADS=1,
// =8, unset), so that a change in the machine's load between runs falls
// on every count alike; tools vx_morph/1, vx_morph/8, vx_morph/default,
// pass/1 ...; the results must have the same bits for every count.
// Kernel names after RUNS (box15 sq3 ...) keep only the cases of those
// kernels, and leave out the host floor.
// Usage: morph_bench DATA_DIR [RUNS] [threads] [KERNEL ...]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/median.h"
#include "bench/raw_file.h"
#include "kernel/allocator.h"
#include "kernel/threads.h"
#include "morph/morph.h"
#include "tests/reference/literal_fold.h"
#include "vxhost.h"

namespace {

using vxmex::index_t;
using vxmex::Triple;

std::vector<std::size_t> dims_of(Triple t) {
  std::vector<std::size_t> d = {std::size_t(t.nx), std::size_t(t.ny)};
  if (t.nz > 1) d.push_back(std::size_t(t.nz));
  return d;
}

bool same_bits(const double *a, const double *b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}

vxhost::Result checked(vxhost::Result r) {
  if (r.failed()) {
    std::fprintf(stderr, "vx_morph failed: %s\n", r.error.c_str());
    std::exit(1);
  }
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: morph_bench DATA_DIR [RUNS] [threads] [KERNEL ...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  bool by_threads = false;
  std::vector<std::string> only;  // kernels to keep; all when empty
  for (int a = 3; a < argc; ++a) {
    if (std::strcmp(argv[a], "threads") == 0)
      by_threads = true;
    else
      only.push_back(argv[a]);
  }
  auto wanted = [&](const char *kernel) {
    return only.empty() || std::find(only.begin(), only.end(), kernel) != only.end();
  };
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
    int refs;  // also time the direct loop (1), and the literal fold (2)
  };
  const Image grey3{"grey3", {256, 256, 256}}, blobs3{"blobs3", {256, 256, 256}},
      grey2{"grey2", {4096, 4096, 1}}, grey250{"grey250", {250, 250, 250}};
  const Kernel box3{"box3", {3, 3, 3}}, ball7{"ball7", {7, 7, 7}}, box5{"box5", {5, 5, 1}},
      wts3{"wts3", {3, 3, 3}}, box15{"box15", {15, 15, 15}}, sq3{"sq3", {3, 3, 1}},
      sq31{"sq31", {31, 31, 1}}, wts5{"wts5", {5, 5, 5}}, wts7{"wts7", {7, 7, 7}};
  const Case cases[] = {{grey3, box3, 0},   {blobs3, box3, 0},  {grey3, ball7, 0},
                        {blobs3, ball7, 0}, {grey2, box5, 0},   {grey3, wts3, 2},
                        {grey3, box15, 0},  {grey2, sq3, 0},    {grey2, sq31, 0},
                        {grey3, wts5, 1},   {grey250, wts5, 0}, {grey3, wts7, 0},
                        {grey250, wts7, 0}};

  int status = 0;
  // Every image and kernel read once, with its host array, and one output
  // of the pass per image; an item is a case and an operation.
  struct Data {
    std::vector<double> v;
    vxhost::Array a;
  };
  std::map<std::string, Data> data;
  auto load = [&](const char *name, Triple d) -> const Data & {
    auto it = data.find(name);
    if (it == data.end()) {
      Data x;
      x.v = vxbench::read_raw<double>((dir + "/" + name + ".raw").c_str(), std::size_t(d.count()));
      x.a = vxhost::doubles(dims_of(d), x.v);
      it = data.emplace(name, std::move(x)).first;
    }
    return it->second;
  };
  std::map<std::string, std::vector<double>> outs;
  struct Item {
    const Case *c;
    bool dilate;
    vxhost::Array fn;
    std::vector<double> own, pass;
  };
  std::vector<Item> items;
  for (const Case &c : cases)
    if (wanted(c.ker.name))
      for (bool dilate : {true, false}) items.push_back(Item{&c, dilate, vxhost::text(dilate ? "dilate" : "erode"), {}, {}});
  auto call = [&](const Item &it) {
    return checked(morph.call(1, {load(it.c->img.name, it.c->img.d).a.get(),
                                  load(it.c->ker.name, it.c->ker.d).a.get(), it.fn.get()}));
  };
  auto pass_call = [&](const Item &it) {
    const Case &c = *it.c;
    std::vector<double> &out = outs[c.img.name];
    out.resize(std::size_t(c.img.d.count()));
    const double *img = load(c.img.name, c.img.d).v.data(), *ker = load(c.ker.name, c.ker.d).v.data();
    if (it.dilate)
      vxmex::morph::dilate(img, c.img.d, ker, c.ker.d, out.data());
    else
      vxmex::morph::erode(img, c.img.d, ker, c.ker.d, out.data());
    return out.data();
  };
  if (!by_threads && only.empty()) {
    // What every call pays before any folding: the result's creation in
    // the host (its pages mapped on first touch), the copy, the release.
    const mxArray *ima = load("grey3", grey3.d).a.get();
    const vxhost::Array none = vxhost::doubles({0, 0, 0});
    const vxhost::Array fn = vxhost::text("dilate");
    const double floor = vxbench::median_ns(
        [&] { vxhost::Result r = morph.call(1, {ima, none.get(), fn.get()}); }, runs, grey3.d.count());
    std::printf("host_floor grey3 empty dilate %.3f %d\n", floor, runs);
  }
  if (by_threads) {
    const char *counts[] = {"1", "8", "default"};
    auto use = [&](int t) {
      if (t < 2)
        setenv("VXMEX_NUM_THREADS", counts[t], 1);
      else
        unsetenv("VXMEX_NUM_THREADS");
    };
    for (const Item &it : items) {
      const Case &c = *it.c;
      const char *op = it.dilate ? "dilate" : "erode";
      std::vector<double> first;
      for (int t = 0; t < 3; ++t) {  // the same bits on every count, untimed
        use(t);
        const std::vector<double> got = vxhost::values(call(it).out[0].get());
        if (first.empty()) first = got;
        if (!same_bits(got.data(), first.data(), first.size()) ||
            !same_bits(pass_call(it), first.data(), first.size())) {
          std::fprintf(stderr, "morph_bench: %s %s %s differs on %s threads\n", c.img.name,
                       c.ker.name, op, counts[t]);
          status = 1;
        }
      }
      std::vector<double> own[3], pass[3];
      for (int r = 0; r < runs; ++r)
        for (int t = 0; t < 3; ++t) {
          use(t);
          own[t].push_back(vxbench::time_ns([&] { call(it); }));
          pass[t].push_back(vxbench::time_ns([&] { pass_call(it); }));
        }
      for (int t = 0; t < 3; ++t) {
        const double n = double(c.img.d.count());
        std::printf("vx_morph/%s %s %s %s %.3f %d\n", counts[t], c.img.name, c.ker.name, op,
                    vxbench::median(own[t]) / n, runs);
        std::printf("pass/%s %s %s %s %.3f %d\n", counts[t], c.img.name, c.ker.name, op,
                    vxbench::median(pass[t]) / n, runs);
      }
      std::fflush(stdout);
    }
    return status;
  }

  // The table.  Each item is checked (the pass against the module, the
  // module against the references where it has them) untimed; then the
  // items take turns, one call of each per round, so that a change in the
  // machine's speed falls on every case alike and the ratios between cases
  // hold.
  for (const Item &it : items) {
    const Case &c = *it.c;
    const char *op = it.dilate ? "dilate" : "erode";
    const std::vector<double> got = vxhost::values(call(it).out[0].get());
    if (!same_bits(pass_call(it), got.data(), got.size())) {
      std::fprintf(stderr, "morph_bench: the pass and the module disagree\n");
      status = 1;
    }
    if (c.refs == 0) continue;
    const std::vector<double> &img = load(c.img.name, c.img.d).v, &ker = load(c.ker.name, c.ker.d).v;
    const int fold_runs = 3;
    std::vector<double> want = got;
    if (c.refs == 2) {
      const double fold = vxbench::median_ns(
          [&] { want = vxmex::reference::literal_fold(img, c.img.d, ker, c.ker.d, it.dilate); },
          fold_runs, double(c.img.d.count()));
      std::printf("literal_fold %s %s %s %.3f %d\n", c.img.name, c.ker.name, op, fold, fold_runs);
    }
    std::vector<double> direct;
    const double dl = vxbench::median_ns(
        [&] { direct = vxmex::reference::direct_loop(img, c.img.d, ker, c.ker.d, it.dilate); },
        fold_runs, double(c.img.d.count()));
    std::printf("direct_loop %s %s %s %.3f %d\n", c.img.name, c.ker.name, op, dl, fold_runs);
    std::fflush(stdout);
    if (!same_bits(got.data(), want.data(), want.size()) ||
        !same_bits(direct.data(), want.data(), want.size())) {
      std::fprintf(stderr, "morph_bench: %s %s %s differs from the reference\n", c.img.name,
                   c.ker.name, op);
      status = 1;
    }
  }
  // Each timed call of the module follows an untimed one of the same case,
  // as in a run of calls on one image: a change of result size costs the
  // host the first time (the system forms huge pages anew: about 0.1 s
  // here), which would otherwise fall on the first case of every size.
  for (int r = 0; r < runs; ++r)
    for (Item &it : items) {
      const double n = double(it.c->img.d.count());
      call(it);
      it.own.push_back(vxbench::time_ns([&] { call(it); }) / n);
      it.pass.push_back(vxbench::time_ns([&] { pass_call(it); }) / n);
    }
  for (const Item &it : items) {
    const Case &c = *it.c;
    const char *op = it.dilate ? "dilate" : "erode";
    std::printf("vx_morph %s %s %s %.3f %d\n", c.img.name, c.ker.name, op, vxbench::median(it.own), runs);
    std::printf("pass %s %s %s %.3f %d\n", c.img.name, c.ker.name, op, vxbench::median(it.pass), runs);
  }
  return status;
}
