// The pass of an earlier revision beside today's, on the data that
// gen_data.py writes, one thread, the cases taking turns round after
// round: the old pass on doubles, today's on doubles (the two in turns
// first), and today's on the same images as floats.  Prints one line per case and operation:
//   <image> <kernel> <op> old <ns/voxel> new <ns/voxel> old/new <ratio>
//       float <ns/voxel> double/float <ratio>
// (medians of RUNS rounds; a ratio above 1: the second is faster), then
// the old and today's pass on images of bytes:
//   <image> <kernel> <op> bytes old <ns/voxel> new <ns/voxel> old/new <ratio>
// The old and new results must have the same bits.  Built by bench/morph/compare,
// which puts the old revision's morph/ into namespace vxmex::old_morph.
// Usage: old_vs_new DATA_DIR [RUNS] [KERNEL ...]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/median.h"
#include "bench/raw_file.h"
#include "kernel/allocator.h"
#include "morph/morph.h"
#include "old_morph/morph.h"

namespace {

using vxmex::index_t;
using vxmex::Triple;

struct Named {
  const char *name;
  Triple d;
};

// The times of old_pass and new_pass, {old, new} in nanoseconds, old first
// or new first: the one that runs second finds the caches as the first
// left them, so rounds take turns.
template <class F, class G>
std::pair<double, double> in_turns(bool old_first, const F &old_pass, const G &new_pass) {
  if (old_first) {
    const double a = vxbench::time_ns(old_pass);
    return {a, vxbench::time_ns(new_pass)};
  }
  const double b = vxbench::time_ns(new_pass);
  return {vxbench::time_ns(old_pass), b};
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: old_vs_new DATA_DIR [RUNS] [KERNEL ...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  std::vector<std::string> only(argv + std::min(argc, 3), argv + argc);
  const Named grey3{"grey3", {256, 256, 256}}, blobs3{"blobs3", {256, 256, 256}},
      grey2{"grey2", {4096, 4096, 1}}, grey250{"grey250", {250, 250, 250}};
  const Named box3{"box3", {3, 3, 3}}, ball7{"ball7", {7, 7, 7}}, box5{"box5", {5, 5, 1}},
      wts3{"wts3", {3, 3, 3}}, box15{"box15", {15, 15, 15}}, sq3{"sq3", {3, 3, 1}},
      sq31{"sq31", {31, 31, 1}}, wts5{"wts5", {5, 5, 5}}, wts7{"wts7", {7, 7, 7}};
  struct Case {
    Named img, ker;
  };
  const Case cases[] = {{grey3, box3},   {blobs3, box3},  {grey3, ball7}, {blobs3, ball7},
                        {grey2, box5},   {grey3, wts3},   {grey3, box15}, {grey2, sq3},
                        {grey2, sq31},   {grey3, wts5},   {grey250, wts5}, {grey3, wts7},
                        {grey250, wts7}};
  std::map<std::string, std::vector<double>> doubles;
  std::map<std::string, std::vector<float>> floats;
  auto load = [&](const Named &n) -> const std::vector<double> & {
    auto it = doubles.find(n.name);
    if (it == doubles.end()) {
      it = doubles.emplace(n.name, vxbench::read_raw<double>((dir + "/" + n.name + ".raw").c_str(),
                                                             std::size_t(n.d.count())))
               .first;
      floats[n.name].assign(it->second.begin(), it->second.end());
    }
    return it->second;
  };
  struct Item {
    const Case *c;
    bool dilate;
    std::vector<double> old_t, new_t, float_t;
  };
  std::vector<Item> items;
  for (const Case &c : cases)
    if (only.empty() || std::find(only.begin(), only.end(), c.ker.name) != only.end())
      for (bool dilate : {true, false}) items.push_back(Item{&c, dilate, {}, {}, {}});
  vxmex::Options one;
  one.threads = 1;
  std::vector<double> out_old, out_new;
  std::vector<float> out_float;
  int status = 0;
  bool first_old = true;
  auto run = [&](Item &it, bool timed) {
    const Case &c = *it.c;
    const std::vector<double> &img = load(c.img), &ker = load(c.ker);
    const std::vector<float> &fimg = floats[c.img.name];
    const std::size_t n = img.size();
    out_old.resize(n);
    out_new.resize(n);
    out_float.resize(n);
    const double per = double(n);
    auto old_pass = [&] {
      if (it.dilate)
        vxmex::old_morph::dilate(img.data(), c.img.d, ker.data(), c.ker.d, out_old.data(), one);
      else
        vxmex::old_morph::erode(img.data(), c.img.d, ker.data(), c.ker.d, out_old.data(), one);
    };
    auto new_pass = [&] {
      if (it.dilate)
        vxmex::morph::dilate(img.data(), c.img.d, ker.data(), c.ker.d, out_new.data(), one);
      else
        vxmex::morph::erode(img.data(), c.img.d, ker.data(), c.ker.d, out_new.data(), one);
    };
    // Old first in even rounds, new first in odd ones.
    const auto [a, b] = in_turns(first_old, old_pass, new_pass);
    const double f = vxbench::time_ns([&] {
      if (it.dilate)
        vxmex::morph::dilate(fimg.data(), c.img.d, ker.data(), c.ker.d, out_float.data(), one);
      else
        vxmex::morph::erode(fimg.data(), c.img.d, ker.data(), c.ker.d, out_float.data(), one);
    });
    if (timed) {
      it.old_t.push_back(a / per);
      it.new_t.push_back(b / per);
      it.float_t.push_back(f / per);
    } else if (std::memcmp(out_old.data(), out_new.data(), n * sizeof(double)) != 0) {
      std::fprintf(stderr, "old_vs_new: %s %s differs\n", c.img.name, c.ker.name);
      status = 1;
    }
  };
  for (Item &it : items) run(it, false);
  for (int r = 0; r < runs; ++r) {
    first_old = r % 2 == 0;
    for (Item &it : items) run(it, true);
  }
  for (const Item &it : items) {
    const double o = vxbench::median(it.old_t), n = vxbench::median(it.new_t),
                 f = vxbench::median(it.float_t);
    std::printf("%-7s %-5s %-6s old %7.3f new %7.3f old/new %5.3f float %7.3f double/float %5.3f\n",
                it.c->img.name, it.c->ker.name, it.dilate ? "dilate" : "erode", o, n, o / n, f,
                n / f);
  }
  // Bytes: the grey images as uint8_t (value * 256), the blobs as 0 and 1,
  // old and new in turns as above; the same bytes from both.
  const Case byte_cases[] = {{grey2, box5}, {grey2, sq3}, {grey2, sq31}, {grey3, box3},
                             {blobs3, box3}, {blobs3, ball7}};
  struct ByteItem {
    const Case *c;
    bool dilate;
    std::vector<std::uint8_t> img;
    std::vector<double> old_t, new_t;
  };
  std::vector<ByteItem> bytes;
  for (const Case &c : byte_cases)
    if (only.empty() || std::find(only.begin(), only.end(), c.ker.name) != only.end())
      for (bool dilate : {true, false}) {
        ByteItem b{&c, dilate, {}, {}, {}};
        for (double v : load(c.img)) b.img.push_back(std::uint8_t(std::min(255.0, v * 256)));
        bytes.push_back(std::move(b));
      }
  std::vector<std::uint8_t> bout_old, bout_new;
  auto run_bytes = [&](ByteItem &b, bool timed, bool old_first) {
    const Case &c = *b.c;
    const std::vector<double> &ker = load(c.ker);
    bout_old.resize(b.img.size());
    bout_new.resize(b.img.size());
    auto old_pass = [&] {
      if (b.dilate)
        vxmex::old_morph::dilate(b.img.data(), c.img.d, ker.data(), c.ker.d, bout_old.data(), one);
      else
        vxmex::old_morph::erode(b.img.data(), c.img.d, ker.data(), c.ker.d, bout_old.data(), one);
    };
    auto new_pass = [&] {
      if (b.dilate)
        vxmex::morph::dilate(b.img.data(), c.img.d, ker.data(), c.ker.d, bout_new.data(), one);
      else
        vxmex::morph::erode(b.img.data(), c.img.d, ker.data(), c.ker.d, bout_new.data(), one);
    };
    const auto [a, n] = in_turns(old_first, old_pass, new_pass);
    if (timed) {
      b.old_t.push_back(a / double(b.img.size()));
      b.new_t.push_back(n / double(b.img.size()));
    } else if (bout_old != bout_new) {
      std::fprintf(stderr, "old_vs_new: bytes %s %s differs\n", c.img.name, c.ker.name);
      status = 1;
    }
  };
  for (ByteItem &b : bytes) run_bytes(b, false, true);
  for (int r = 0; r < runs; ++r)
    for (ByteItem &b : bytes) run_bytes(b, true, r % 2 == 0);
  for (const ByteItem &b : bytes) {
    const double o = vxbench::median(b.old_t), n = vxbench::median(b.new_t);
    std::printf("%-7s %-5s %-6s bytes old %7.3f new %7.3f old/new %5.3f\n", b.c->img.name,
                b.c->ker.name, b.dilate ? "dilate" : "erode", o, n, o / n);
  }
  return status;
}
