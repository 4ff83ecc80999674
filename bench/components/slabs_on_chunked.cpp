// The threaded slabs of one call (slabs.h) against the same split done with
// the chunked entries (chunked.h): slabs of planes labelled by label_block
// in place in the output, the pairs across each border by block_pairs,
// join_table on the calling thread, relabel_block of every slab (with its
// list), the slabs handed out to the workers as slabs.h does (four per
// worker).  uint8 masks into uint32 labels; the two take turns in every
// round and must agree.  It measures what rebuilding the slabs on the
// chunked entries would cost; it is not a path of the library.
//
//   g++ -std=c++17 -O3 -DNDEBUG -pthread -I. -o soc bench/components/slabs_on_chunked.cpp
//   taskset -c 8-11 ./soc FILE NX NY NZ CONN THREADS ROUNDS   (FILE: bench/python/make_data.py)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/median.h"
#include "bench/raw_file.h"
#include "components/chunked.h"
#include "kernel/threads.h"

namespace {

using vxmex::Status;
using vxmex::Triple;
using vxmex::index_t;
using namespace vxmex::components;
using Label = std::uint32_t;

void check(Status s, const char *what) {
  if (s != Status::ok) {
    std::fprintf(stderr, "%s failed: %d\n", what, static_cast<int>(s));
    std::exit(1);
  }
}

// One call's work done with the chunked entries; returns the components.
index_t chunked_slabs(const std::uint8_t *mask, Triple d, int conn, int threads, Label *out) {
  const index_t slabs = std::min<index_t>(d.nz, 4 * threads), plane = d.nx * d.ny;
  std::vector<Block> blocks;
  for (index_t k = 0; k < slabs; ++k) {
    const index_t z0 = d.nz * k / slabs, z1 = d.nz * (k + 1) / slabs;
    blocks.push_back({{0, 0, z0}, {d.nx, d.ny, z1 - z0}});
  }
  // Room for the most labels and pairs there can be, uninitialised: only
  // the pages written are ever touched.
  std::vector<std::unique_ptr<Label[]>> lists(static_cast<std::size_t>(slabs)), pairs(static_cast<std::size_t>(slabs));
  std::vector<index_t> listed(static_cast<std::size_t>(slabs)), paired(static_cast<std::size_t>(slabs));
  vxmex::Options one;
  one.threads = 1;
  vxmex::Plan plan;
  plan.threads = threads;
  const auto each = [&](const auto &body) {
    check(vxmex::dynamic_for(slabs, plan, 1,
                             [&](index_t k0, index_t k1, index_t) {
                               for (index_t k = k0; k < k1; ++k) body(static_cast<std::size_t>(k));
                               return Status::ok;
                             }),
          "a slab");
  };
  each([&](std::size_t k) {
    const Block &b = blocks[k];
    lists[k].reset(new Label[static_cast<std::size_t>((b.extents.count() + 1) / 2)]);
    check(label_block(mask + plane * b.origin.nz, d, b, Order::x_fastest, conn, out + plane * b.origin.nz,
                      listed[k], lists[k].get(), one),
          "label_block");
  });
  each([&](std::size_t k) {
    if (k == 0) return;
    const Block &a = blocks[k - 1], &b = blocks[k];
    pairs[k].reset(new Label[static_cast<std::size_t>(2 * max_pairs(a, b))]);
    check(block_pairs(out + plane * a.origin.nz, a, out + plane * b.origin.nz, b, d, Order::x_fastest, conn,
                      pairs[k].get(), max_pairs(a, b), paired[k]),
          "block_pairs");
  });
  std::vector<Label> all, every_pair;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    all.insert(all.end(), lists[k].get(), lists[k].get() + listed[k]);
    if (k > 0) every_pair.insert(every_pair.end(), pairs[k].get(), pairs[k].get() + 2 * paired[k]);
  }
  std::vector<JoinEntry<Label>> table(all.size());
  index_t count = 0;
  check(join_table(all.data(), static_cast<index_t>(all.size()), every_pair.data(),
                   static_cast<index_t>(every_pair.size() / 2), table.data(), count, one),
        "join_table");
  each([&](std::size_t k) {
    check(relabel_block(out + plane * blocks[k].origin.nz, blocks[k], table.data(), static_cast<index_t>(table.size()),
                        one, lists[k].get(), listed[k]),
          "relabel_block");
  });
  return count;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s FILE NX NY NZ CONN THREADS ROUNDS\n", argv[0]);
    return 2;
  }
  const Triple d{std::atol(argv[2]), std::atol(argv[3]), std::atol(argv[4])};
  const int conn = std::atoi(argv[5]), threads = std::atoi(argv[6]), rounds = std::atoi(argv[7]);
  const std::vector<std::uint8_t> mask =
      vxbench::read_raw<std::uint8_t>(argv[1], static_cast<std::size_t>(d.count()));
  const std::size_t n = mask.size();
  std::vector<Label> a(n), b(n);
  std::vector<double> t_slabs, t_chunked;
  index_t na = -1, nb = -1;
  vxmex::Options opt;
  opt.threads = threads;
  for (int r = 0; r < rounds; ++r) {
    t_slabs.push_back(vxbench::time_ns([&] { check(label(mask.data(), d, conn, a.data(), na, opt), "label"); }));
    t_chunked.push_back(vxbench::time_ns([&] { nb = chunked_slabs(mask.data(), d, conn, threads, b.data()); }));
  }
  if (na != nb || std::memcmp(a.data(), b.data(), n * sizeof(Label)) != 0) {
    std::fprintf(stderr, "the labels differ\n");
    return 1;
  }
  const double s = vxbench::median(t_slabs) / static_cast<double>(n), c = vxbench::median(t_chunked) / static_cast<double>(n);
  std::printf("conn %d threads %d: slabs %.3f ns/voxel, on chunked.h %.3f ns/voxel, slabs/chunked %.3f\n", conn, threads,
              s, c, s / c);
  return 0;
}
