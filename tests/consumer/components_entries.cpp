// The consumer's calls of the labelling entries.
#include <vxmex/components/chunked.h>
#include <vxmex/components/components.h>

#include <cstdint>

#include "checks.h"

namespace consumer {
namespace {

// Two voxels that touch at a corner: two components under 6 (and 4), one
// under 26 (and 8), for every mask type and every label type.
template <class Mask>
struct LabelEntries {
  template <class Label>
  void run() const {
    using vxmex::Status;
    const Mask bw[4] = {Mask(1), Mask(0), Mask(0), Mask(1)};
    Label labels[4];
    vxmex::index_t count = -1;
    Status s = vxmex::components::label(bw, vxmex::Triple{2, 2, 1}, 6, labels, count);
    expect(s == Status::ok && count == 2 && near(labels, {1, 0, 0, 2}, 0), "labels under 6");
    vxmex::Options opt;
    opt.threads = 2;
    s = vxmex::components::label(bw, vxmex::Triple{2, 2, 1}, 8, labels, count, opt);
    expect(s == Status::ok && count == 1 && near(labels, {1, 0, 0, 1}, 0), "labels under 8");
    s = vxmex::components::label(bw, vxmex::Triple{2, 2, 1}, 5, labels, count);
    expect(s == Status::bad_connectivity, "status of connectivity 5");

    // The row {1 1 0 1 1} in two blocks of 3 and 2 voxels: two components,
    // one across nothing, one within the second block.
    namespace c = vxmex::components;
    const Mask row[5] = {Mask(1), Mask(1), Mask(0), Mask(1), Mask(1)};
    const vxmex::Triple whole{5, 1, 1};
    const c::Block a{{0, 0, 0}, {3, 1, 1}}, b{{3, 0, 0}, {2, 1, 1}};
    Label la[3], lb[2], list[4], pairs[2 * 9];
    vxmex::index_t na = 0, nb = 0, np = 0, components = 0;
    s = c::label_block(row, whole, a, c::Order::x_fastest, 6, la, na, list);
    expect(s == Status::ok && na == 1, "block a");
    s = c::label_block(row + 3, whole, b, c::Order::x_fastest, 6, lb, nb, list + na);
    expect(s == Status::ok && nb == 1, "block b");
    s = c::block_pairs(la, a, lb, b, whole, c::Order::x_fastest, 6, pairs, c::max_pairs(a, b), np);
    expect(s == Status::ok && np == 0, "pairs");
    c::JoinEntry<Label> table[4];
    s = c::join_table(list, na + nb, pairs, np, table, components);
    expect(s == Status::ok && components == 2, "join table");
    s = c::relabel_block(lb, b, table, na + nb);
    expect(s == Status::ok && near(lb, {2, 2}, 0), "relabelled block");
  }
};

struct MaskEntries {
  template <class Mask>
  void run() const {
    for_each_type<std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, double>(LabelEntries<Mask>());
  }
};

}  // namespace

void components_entries() {
  for_each_type<bool, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t, std::uint32_t,
                std::int64_t, std::uint64_t, float, double>(MaskEntries());
}

}  // namespace consumer
