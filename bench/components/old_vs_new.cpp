// Today's labelling kernel beside that of an earlier revision (put into
// namespace vxmex::old_components by bench/components/compare), one thread,
// on the 512^3 masks of bench/python/make_data.py: uint8 masks into int32
// labels (what the Python package hands over) and the same voxels as
// doubles into double labels (what vx_components does), 6- and
// 26-connected.  The two take turns in every round, so that load on the
// machine falls on both alike; the labels must agree.
//
//   old_vs_new DATA_DIR RUNS
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/median.h"
#include "bench/raw_file.h"
#include "components/components.h"
#include "old_components/components.h"

namespace {

template <class Mask, class Label>
void compare(const char *name, const std::vector<Mask> &mask, vxmex::Triple d, int conn, int runs) {
  vxmex::Options one;
  one.threads = 1;
  const std::size_t n = mask.size();
  std::vector<Label> a(n), b(n);
  vxmex::index_t na = -1, nb = -1;
  std::vector<double> t_old, t_new;
  for (int r = 0; r < runs; ++r) {
    t_old.push_back(vxbench::time_ns([&] {
      if (vxmex::old_components::label(mask.data(), d, conn, a.data(), na, one) != vxmex::Status::ok) std::exit(1);
    }));
    t_new.push_back(vxbench::time_ns([&] {
      if (vxmex::components::label(mask.data(), d, conn, b.data(), nb, one) != vxmex::Status::ok) std::exit(1);
    }));
  }
  if (na != nb || std::memcmp(a.data(), b.data(), n * sizeof(Label)) != 0) {
    std::fprintf(stderr, "%s conn %d: the labels differ\n", name, conn);
    std::exit(1);
  }
  const double o = vxbench::median(t_old) / static_cast<double>(n), w = vxbench::median(t_new) / static_cast<double>(n);
  std::printf("%-28s %4d %10.3f %10.3f %9.3f\n", name, conn, o, w, o / w);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA_DIR RUNS\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int runs = std::atoi(argv[2]);
  const vxmex::Triple d{512, 512, 512};
  std::printf("medians of %d rounds, one thread, ns per voxel\n", runs);
  std::printf("%-28s %4s %10s %10s %9s\n", "case", "conn", "old", "new", "old/new");
  for (const char *name : {"random50_512", "blobs30_512"}) {
    const std::vector<std::uint8_t> mask =
        vxbench::read_raw<std::uint8_t>((dir + "/" + name + ".u8").c_str(), static_cast<std::size_t>(d.count()));
    for (int conn : {6, 26}) compare<std::uint8_t, std::int32_t>((std::string(name) + " u8->i32").c_str(), mask, d, conn, runs);
    const std::vector<double> wide(mask.begin(), mask.end());
    for (int conn : {6, 26}) compare<double, double>((std::string(name) + " f64->f64").c_str(), wide, d, conn, runs);
  }
  return 0;
}
