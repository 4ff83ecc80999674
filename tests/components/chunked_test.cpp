// Labelling block by block (chunked.h): random volumes cut into random
// grids of blocks, labelled, paired, joined and relabelled, against one
// call on the whole volume, bit for bit, in both storage orders; and the
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "components/chunked.h"
#include "kernel/cancel.h"
#include "tests/reference/random_mask.h"

namespace {

using vxmex::Status;
using vxmex::Triple;
using vxmex::index_t;
using vxmex::components::Block;
using vxmex::components::JoinEntry;
using vxmex::components::Order;

// The linear index of (x, y, z) in extents d, stored in order.
index_t at(Triple d, Order order, index_t x, index_t y, index_t z) {
  return order == Order::x_fastest ? x + d.nx * (y + d.ny * z) : z + d.nz * (y + d.ny * x);
}

template <class T>
std::vector<T> cut_out(const std::vector<T> &whole, Triple w, const Block &b, Order order) {
  std::vector<T> v(static_cast<std::size_t>(b.extents.count()));
  for (index_t z = 0; z < b.extents.nz; ++z)
    for (index_t y = 0; y < b.extents.ny; ++y)
      for (index_t x = 0; x < b.extents.nx; ++x)
        v[at(b.extents, order, x, y, z)] =
            whole[at(w, order, b.origin.nx + x, b.origin.ny + y, b.origin.nz + z)];
  return v;
}

// Cuts along one axis of length n: 0, the cuts, n.
std::vector<index_t> cuts(index_t n, std::mt19937 &gen) {
  std::vector<index_t> c{0};
  const int k = static_cast<int>(gen() % 4);
  for (int i = 0; i < k && n > 1; ++i) c.push_back(1 + static_cast<index_t>(gen() % (n - 1)));
  c.push_back(n);
  std::sort(c.begin(), c.end());
  c.erase(std::unique(c.begin(), c.end()), c.end());
  return c;
}

// The whole volume labelled block by block; count set to the components.
template <class Mask, class Label>
std::vector<Label> chunked(const std::vector<Mask> &mask, Triple w, Order order, int conn, std::mt19937 &gen,
                           index_t &count) {
  const std::vector<index_t> cx = cuts(w.nx, gen), cy = cuts(w.ny, gen), cz = cuts(w.nz, gen);
  std::vector<Block> blocks;
  for (std::size_t k = 0; k + 1 < cz.size(); ++k)
    for (std::size_t j = 0; j + 1 < cy.size(); ++j)
      for (std::size_t i = 0; i + 1 < cx.size(); ++i)
        blocks.push_back({{cx[i], cy[j], cz[k]}, {cx[i + 1] - cx[i], cy[j + 1] - cy[j], cz[k + 1] - cz[k]}});
  std::vector<std::vector<Label>> labels, lists;
  std::vector<Label> all;
  for (const Block &b : blocks) {
    std::vector<Label> l(static_cast<std::size_t>(b.extents.count()), Label(99));
    std::vector<Label> list(static_cast<std::size_t>((b.extents.count() + 1) / 2));
    index_t n = -1;
    EXPECT_EQ(vxmex::components::label_block(cut_out(mask, w, b, order).data(), w, b, order, conn, l.data(), n,
                                             list.data()),
              Status::ok);
    all.insert(all.end(), list.begin(), list.begin() + n);
    labels.push_back(std::move(l));
    list.resize(static_cast<std::size_t>(n));
    lists.push_back(std::move(list));
  }
  std::vector<Label> pairs;
  for (std::size_t i = 0; i < blocks.size(); ++i)
    for (std::size_t j = i + 1; j < blocks.size(); ++j) {
      std::vector<Label> p(static_cast<std::size_t>(2 * vxmex::components::max_pairs(blocks[i], blocks[j])));
      index_t n = -1;
      EXPECT_EQ(vxmex::components::block_pairs(labels[i].data(), blocks[i], labels[j].data(), blocks[j], w, order,
                                               conn, p.data(), static_cast<index_t>(p.size() / 2), n),
                Status::ok);
      pairs.insert(pairs.end(), p.begin(), p.begin() + 2 * n);
    }
  std::vector<JoinEntry<Label>> table(all.size());
  EXPECT_EQ(vxmex::components::join_table(all.data(), static_cast<index_t>(all.size()), pairs.data(),
                                          static_cast<index_t>(pairs.size() / 2), table.data(), count),
            Status::ok);
  std::vector<Label> out(mask.size(), Label(0));
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const Block &b = blocks[k];
    // Every other block with its list (one pass), the rest without.
    const bool with_list = (k + gen()) % 2 == 0;
    EXPECT_EQ(vxmex::components::relabel_block(labels[k].data(), b, table.data(), static_cast<index_t>(table.size()),
                                               vxmex::Options(), with_list ? lists[k].data() : nullptr,
                                               with_list ? static_cast<index_t>(lists[k].size()) : 0),
              Status::ok);
    for (index_t z = 0; z < b.extents.nz; ++z)
      for (index_t y = 0; y < b.extents.ny; ++y)
        for (index_t x = 0; x < b.extents.nx; ++x)
          out[at(w, order, b.origin.nx + x, b.origin.ny + y, b.origin.nz + z)] =
              labels[k][at(b.extents, order, x, y, z)];
  }
  return out;
}

template <class Mask, class Label>
void expect_chunked_equals_whole(unsigned seed) {
  std::mt19937 gen(seed);
  for (int trial = 0; trial < 60; ++trial) {
    const bool plane = trial % 4 == 0;
    const Triple w{1 + static_cast<index_t>(gen() % 13), 1 + static_cast<index_t>(gen() % 11),
                   plane ? 1 : 1 + static_cast<index_t>(gen() % 9)};
    const double density = 0.2 + 0.6 * static_cast<double>(gen() % 100) / 100.0;
    const std::vector<double> bw = vxmex::reference::random_mask(static_cast<std::size_t>(w.count()), density, gen());
    const std::vector<Mask> mask(bw.begin(), bw.end());
    for (Order order : {Order::x_fastest, Order::z_fastest})
      for (int conn : {4, 8, 6, 18, 26}) {
        if ((conn == 4 || conn == 8) && !plane) continue;
        SCOPED_TRACE(::testing::Message() << w.nx << "x" << w.ny << "x" << w.nz << " conn " << conn
                                          << (order == Order::x_fastest ? " x" : " z") << " fastest, trial " << trial);
        std::vector<Label> whole(mask.size());
        index_t want = -1, got = -1;
        ASSERT_EQ(vxmex::components::label(mask.data(), w, order, conn, whole.data(), want), Status::ok);
        const std::vector<Label> blocks = chunked<Mask, Label>(mask, w, order, conn, gen, got);
        EXPECT_EQ(got, want);
        ASSERT_EQ(blocks, whole);
      }
  }
}

}  // namespace

TEST(Chunked, RandomBlockGridsMatchOneWholeCall) {
  expect_chunked_equals_whole<std::uint8_t, std::int64_t>(1);
  expect_chunked_equals_whole<float, double>(2);
  expect_chunked_equals_whole<std::int32_t, std::uint32_t>(3);
}

// A block's labels are 1 + the whole-volume index of its components' first
// voxels, in either order, for planes and volumes alike (the final numbers
// alone would not show a shift shared by every block).
TEST(Chunked, BlockLabelsAreFirstVoxelIndices) {
  struct Case {
    Triple whole;
    Block block;
    Order order;
    std::int64_t label;
  } cases[] = {
      {{3, 4, 1}, {{1, 2, 0}, {2, 2, 1}}, Order::z_fastest, 1 + 2 + 4 * 1},
      {{3, 4, 1}, {{1, 2, 0}, {2, 2, 1}}, Order::x_fastest, 1 + 1 + 3 * 2},
      {{3, 4, 2}, {{1, 2, 1}, {2, 2, 1}}, Order::z_fastest, 1 + 1 + 2 * (2 + 4 * 1)},
      {{3, 4, 2}, {{1, 2, 1}, {2, 2, 1}}, Order::x_fastest, 1 + 1 + 3 * (2 + 4 * 1)},
  };
  for (const Case &c : cases) {
    const std::vector<std::uint8_t> mask(4, 1);
    std::vector<std::int64_t> labels(4), list(2);
    index_t n = -1;
    ASSERT_EQ(vxmex::components::label_block(mask.data(), c.whole, c.block, c.order, 26, labels.data(), n,
                                             list.data()),
              Status::ok);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(list[0], c.label);
    EXPECT_EQ(labels, std::vector<std::int64_t>(4, c.label));
  }
}

TEST(Chunked, Refusals) {
  const Triple w{4, 4, 2};
  const Block inside{{2, 0, 0}, {2, 4, 2}}, left{{0, 0, 0}, {2, 4, 2}};
  std::vector<std::uint8_t> mask(16, 1);
  std::vector<std::int64_t> labels(16, 7);
  index_t n = -1;
  const Block outside[] = {{{-1, 0, 0}, {2, 4, 2}}, {{3, 0, 0}, {2, 4, 2}}, {{0, 0, 1}, {4, 4, 2}},
                           {{0, 5, 0}, {0, 0, 0}}};
  for (const Block &b : outside) {
    EXPECT_EQ(vxmex::components::label_block(mask.data(), w, b, Order::x_fastest, 6, labels.data(), n),
              Status::bad_block);
    EXPECT_EQ(vxmex::components::relabel_block(labels.data(), Block{b.origin, {-1, 1, 1}},
                                               static_cast<const JoinEntry<std::int64_t> *>(nullptr), 0),
              Status::bad_extents);
  }
  EXPECT_EQ(labels, std::vector<std::int64_t>(16, 7));
  EXPECT_EQ(n, -1);
  // A whole volume of 2^33 voxels: more than 32-bit labels hold (and more
  // than a 32-bit index_t counts).
  std::vector<std::uint32_t> narrow(16);
  EXPECT_EQ(vxmex::components::label_block(mask.data(), Triple{1 << 16, 1 << 16, 2}, inside, Order::x_fastest, 6,
                                           narrow.data(), n),
            sizeof(index_t) == 8 ? Status::label_overflow : Status::bad_extents);
  EXPECT_EQ(vxmex::components::label_block(mask.data(), w, inside, Order::x_fastest, 4, labels.data(), n),
            Status::bad_connectivity);

  // Two blocks, each one component: labels 3 (first voxel at x = 2) and 1.
  std::vector<std::int64_t> la(16), lb(16);
  ASSERT_EQ(vxmex::components::label_block(mask.data(), w, inside, Order::x_fastest, 6, la.data(), n), Status::ok);
  EXPECT_EQ(la[0], 3);
  ASSERT_EQ(vxmex::components::label_block(mask.data(), w, left, Order::x_fastest, 6, lb.data(), n), Status::ok);
  std::vector<std::int64_t> pairs(2 * static_cast<std::size_t>(vxmex::components::max_pairs(inside, left)));
  const index_t room = static_cast<index_t>(pairs.size() / 2);
  EXPECT_EQ(vxmex::components::block_pairs(la.data(), inside, lb.data(), inside, w, Order::x_fastest, 6, pairs.data(),
                                           room, n),
            Status::bad_block);  // a block against itself overlaps
  EXPECT_EQ(vxmex::components::block_pairs(la.data(), inside, lb.data(), left, w, Order::x_fastest, 6, pairs.data(),
                                           room - 1, n),
            Status::bad_argument);
  ASSERT_EQ(vxmex::components::block_pairs(la.data(), inside, lb.data(), left, w, Order::x_fastest, 6, pairs.data(),
                                           room, n),
            Status::ok);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(pairs[0], 3);
  EXPECT_EQ(pairs[1], 1);

  std::vector<JoinEntry<std::int64_t>> table(3);
  index_t components = -1;
  const std::int64_t twice[] = {3, 1, 3}, unknown_pair[] = {3, 2};
  EXPECT_EQ(vxmex::components::join_table(twice, 3, pairs.data(), 1, table.data(), components),
            Status::bad_join_table);
  EXPECT_EQ(vxmex::components::join_table(twice, 2, unknown_pair, 1, table.data(), components),
            Status::bad_join_table);
  EXPECT_EQ(components, -1);
  ASSERT_EQ(vxmex::components::join_table(twice, 2, pairs.data(), 1, table.data(), components), Status::ok);
  EXPECT_EQ(components, 1);
  // A table without the block's label: nothing written.
  const JoinEntry<std::int64_t> other[] = {{1, 1}, {2, 2}};
  const std::vector<std::int64_t> before = la;
  EXPECT_EQ(vxmex::components::relabel_block(la.data(), inside, other, 2), Status::bad_join_table);
  EXPECT_EQ(la, before);
  ASSERT_EQ(vxmex::components::relabel_block(la.data(), inside, table.data(), 2), Status::ok);
  EXPECT_EQ(la, std::vector<std::int64_t>(16, 1));
}

// Relabelling rewrites a block 64 labels at a time, its runs' numbers
// summed along them: runs that end on, before and after the edges of the
// 64, numbers up to the most the type holds, and runs whose label is the
// number of the run before (a run's start must be found from the labels,
// not from what was written), against a literal map; with a list and
// without.
template <class Label>
void expect_relabel_maps_every_run(Label top) {
  struct Run {
    int length;
    Label label, number;
  };
  std::vector<Run> runs;
  const int lengths[] = {1, 63, 64, 65, 128, 3, 200, 2, 64, 1, 130};
  for (std::size_t i = 0; i < std::size(lengths); ++i)
    runs.push_back({lengths[i], i % 3 == 1 ? Label(0) : static_cast<Label>(1000 + 7 * i),
                    i % 2 ? top : static_cast<Label>(i + 1)});
  int at = 0;
  for (const Run &r : runs) at += r.length;
  runs.push_back({64 - at % 64, Label(0), Label(0)});
  for (int i = 0; i < 4; ++i)  // 64 each, from an edge on: label 20 (its number 21), 21 (22), ...
    runs.push_back({64, static_cast<Label>(20 + i), static_cast<Label>(21 + i)});
  runs.push_back({5, Label(24), Label(3)});
  std::vector<Label> labels, want, list;
  std::vector<JoinEntry<Label>> table;
  for (const Run &r : runs) {
    labels.insert(labels.end(), static_cast<std::size_t>(r.length), r.label);
    want.insert(want.end(), static_cast<std::size_t>(r.length), r.label == Label(0) ? Label(0) : r.number);
    if (r.label != Label(0)) table.push_back({r.label, r.number});
  }
  std::sort(table.begin(), table.end(), [](const auto &a, const auto &b) { return a.label < b.label; });
  for (const JoinEntry<Label> &e : table) list.push_back(e.label);
  const index_t n = static_cast<index_t>(labels.size());
  const Block b{{0, 0, 0}, {n, 1, 1}};
  for (bool with_list : {false, true}) {
    std::vector<Label> got = labels;
    ASSERT_EQ(vxmex::components::relabel_block(got.data(), b, table.data(), static_cast<index_t>(table.size()),
                                               vxmex::Options(), with_list ? list.data() : nullptr,
                                               with_list ? static_cast<index_t>(list.size()) : 0),
              Status::ok);
    EXPECT_EQ(got, want) << (with_list ? "with" : "without") << " a list";
  }
}

TEST(Chunked, RelabelMapsEveryRun) {
  expect_relabel_maps_every_run<std::uint32_t>(std::numeric_limits<std::uint32_t>::max());
  expect_relabel_maps_every_run<std::int32_t>(std::numeric_limits<std::int32_t>::max());
  expect_relabel_maps_every_run<std::int64_t>(std::numeric_limits<std::int64_t>::max());
  expect_relabel_maps_every_run<double>(9007199254740992.0);  // 2^53
}

// A block's list lets relabelling skip its look-up pass; what the list
// itself gets wrong is refused before anything is written, and a label
// the list lacks is still looked up in the table.
TEST(Chunked, RelabelWithAList) {
  const std::vector<std::int64_t> block{0, 5, 5, 0, 9, 9, 9, 0, 12, 0};
  const Block b{{0, 0, 0}, {10, 1, 1}};
  const JoinEntry<std::int64_t> table[] = {{5, 1}, {9, 2}, {12, 1}};
  const std::int64_t all[] = {5, 9, 12}, unsorted[] = {9, 5, 12}, unknown[] = {5, 7, 9, 12}, short_list[] = {5, 12};
  struct Case {
    const std::int64_t *list;
    index_t listed;
    Status status;
  } cases[] = {
      {all, 3, Status::ok},
      {short_list, 2, Status::ok},             // 9 found in the table
      {unsorted, 3, Status::bad_argument},     // nothing written
      {unknown, 4, Status::bad_join_table},    // 7: not in the table; nothing written
      {nullptr, 1, Status::null_pointer},
  };
  const std::vector<std::int64_t> numbered{0, 1, 1, 0, 2, 2, 2, 0, 1, 0};
  for (const Case &c : cases) {
    std::vector<std::int64_t> labels = block;
    EXPECT_EQ(vxmex::components::relabel_block(labels.data(), b, table, 3, vxmex::Options(), c.list, c.listed),
              c.status);
    EXPECT_EQ(labels, c.status == Status::ok ? numbered : block);
  }
  // A label neither the list nor the table has (9): refused once it is
  // met; every voxel holds its label or its number.
  const JoinEntry<std::int64_t> without_9[] = {{5, 1}, {12, 1}};
  std::vector<std::int64_t> labels = block;
  EXPECT_EQ(vxmex::components::relabel_block(labels.data(), b, without_9, 2, vxmex::Options(), short_list, 2),
            Status::bad_join_table);
  for (std::size_t i = 0; i < block.size(); ++i)
    EXPECT_TRUE(labels[i] == block[i] || (labels[i] == numbered[i] && block[i] != 9)) << "voxel " << i;
}

// A cancel request seen before the write ends relabelling with cancelled
// and every label as it was, with a list or without.
TEST(Chunked, RelabelCancelledWritesNothing) {
  const std::vector<std::int64_t> block{0, 5, 5, 0, 9, 9, 9, 0, 12, 0};
  const Block b{{0, 0, 0}, {10, 1, 1}};
  const JoinEntry<std::int64_t> table[] = {{5, 1}, {9, 2}, {12, 1}};
  const std::int64_t all[] = {5, 9, 12};
  vxmex::Cancel cancel([](void *) { return true; }, nullptr);
  vxmex::Options opt;
  opt.cancel = &cancel;
  for (const std::int64_t *list : {static_cast<const std::int64_t *>(nullptr), all}) {
    std::vector<std::int64_t> labels = block;
    EXPECT_EQ(vxmex::components::relabel_block(labels.data(), b, table, 3, opt, list, list ? 3 : 0),
              Status::cancelled);
    EXPECT_EQ(labels, block);
  }
}
