// Fuzz target: vx_components through the stand-in host, every outcome
// checked: the message the argument checks call for, or L and NUM equal to
// a flood fill's.  The same input also drives the kernel directly (see
// kernel_one): every mask and label type, both storage orders, 4/8 in
// 2-D and connectivities it refuses, and the volume labelled in blocks
// (chunked.h) against one whole call.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "components/chunked.h"
#include "components/components.h"

#include "tests/fuzz/decode.h"
#include "tests/fuzz/harness.h"
#include "tests/reference/flood_fill.h"
#include "tests/support/messages.h"
#include "vxhost.h"

namespace {

using vxfuzz::Arg;
using vxfuzz::Call;
using vxfuzz::Expect;

// Each input is read twice from its first byte: kernel_one turns it into a small mask and calls
// the C++ labelling functions directly, then fuzz_one decodes the same bytes as a MEX call. For
// that call, expect predicts a message or success, and compare runs only after an expected
// success, so it can index the arguments without checking them again. In kernel_case the labels of
// the whole volume are first held to the flood fill and then become the reference for label_block,
// block_pairs, join_table and relabel_block, which must run in that order. A mismatch on either
// path aborts the process.
vxmex::Triple triple(const Arg &a) {
  return vxmex::Triple{static_cast<vxmex::index_t>(a.dims[0]),
                       static_cast<vxmex::index_t>(a.dims[1]),
                       static_cast<vxmex::index_t>(a.ndims() == 3 ? a.dims[2] : 1)};
}

// The connectivity CONN stands for, 0 when none.
int connectivity(const Arg &a) {
  // An empty array leaves here too, before values[0] is read.
  if (a.rows() != 1 || a.columns() != 1) return 0;
  // Truncation after adding 0.1 takes 5.95 as 6 (6.05 truncated) and 6.8 as 6, but 6.95 becomes 7
  // and is refused. The cast to int comes after the match, so NaN, infinities and huge values
  // never reach it.
  const double t = std::trunc(a.values[0] + 0.1);
  return t == 6 || t == 18 || t == 26 ? static_cast<int>(t) : 0;
}

Expect expect(const Call &c) {
  using namespace vxtest::messages::vx_components;
  // Exactly one message is right for each bad call, so the tests below must keep the order in
  // which the module makes its checks. The argument counts come first because the later tests
  // index args[0] and args[1].
  auto error = [](const char *m) { return Expect{false, {m}}; };
  if (c.nrhs == 0) return error(kUsage);
  if (c.nrhs != 2) return error(kInputs);
  if (c.nlhs != 2) return error(kOutputs);
  const Arg &bw = c.args[0], &conn = c.args[1];
  if (!bw.is_real_full_double()) return error(kBwClass);
  if (bw.ndims() != 2 && bw.ndims() != 3) return error(kBwDims);
  if (!conn.is_real_full_double()) return error(kConnClass);
  if (!connectivity(conn)) return error(kConnValue);
  return Expect{true, {}};
}

std::string compare(const Call &c, const vxhost::Result &r) {
  const Arg &bw = c.args[0];
  if (r.out.size() != 2) return "not two results";
  const vxmex::reference::Labels want =
      vxmex::reference::flood_fill(triple(bw), bw.values, connectivity(c.args[1]));
  // Trailing sizes of 1 are dropped before comparing, so a 4x5x1 BW calls for a 4x5 L. Once the
  // sizes agree, l and want.l can be walked with one index.
  if (vxhost::dims(r.out[0].get()) != vxfuzz::trimmed(bw.dims)) return "L has the wrong size";
  if (vxhost::class_of(r.out[0].get()) != mxDOUBLE_CLASS) return "L is not double";
  const std::vector<double> l = vxhost::values(r.out[0].get());
  for (std::size_t i = 0; i < l.size(); ++i)
    if (!vxfuzz::same(l[i], want.l[i]))
      return "L(" + std::to_string(i + 1) + ") is " + std::to_string(l[i]) + ", the flood fill gives " +
             std::to_string(want.l[i]);
  if (vxhost::dims(r.out[1].get()) != std::vector<std::size_t>{1, 1}) return "NUM is not 1x1";
  const double num = vxhost::values(r.out[1].get())[0];
  if (!vxfuzz::same(num, want.num))
    return "NUM is " + std::to_string(num) + ", the flood fill gives " + std::to_string(want.num);
  return "";
}

const vxfuzz::Target kTarget{"vx_components", nullptr, expect, compare};

// ---------------------------------------------------------------- kernel

using vxmex::Status;
using vxmex::index_t;
using vxmex::components::Block;
using vxmex::components::Order;

[[noreturn]] void kernel_fault(const char *what, int mask_type, int label_type, vxmex::Triple d, int conn, Order order) {
  std::fprintf(stderr, "kernel: %s (mask type %d, label type %d, %td x %td x %td, conn %d, %s fastest)\n", what,
               mask_type, label_type, d.nx, d.ny, d.nz, conn, order == Order::x_fastest ? "x" : "z");
  std::abort();
}

// Bytes, read from the front; zeros once they run out.
struct Bytes {
  const std::uint8_t *p;
  std::size_t n;
  // The struct is passed by value, so a callee goes on from the caller's position without moving
  // the caller's own.
  std::uint8_t next() { return n ? (--n, *p++) : 0; }
};

// An element that is foreground when the byte is not a multiple of 3,
// with values whose low bytes may all be zero.
template <class Mask>
Mask element(std::uint8_t b) {
  if (b % 3 == 0) return Mask(0);
  if constexpr (std::is_same_v<Mask, bool>) {
    return true;
  } else if constexpr (std::is_floating_point_v<Mask>) {
    // NaN counts as foreground because it compares unequal to 0, and the smallest denormal does as
    // long as it is not flushed to zero. Byte 4, for example, picks v[4], which is -2.5.
    const Mask v[] = {Mask(1), std::numeric_limits<Mask>::quiet_NaN(), std::numeric_limits<Mask>::infinity(),
                      std::numeric_limits<Mask>::denorm_min(), Mask(-2.5)};
    return v[b % 5];
  } else {
    using U = std::make_unsigned_t<Mask>;
    // An odd byte moves to the top byte of the element and an even one stays at the bottom: as
    // int16_t, 5 becomes 1280, whose low byte is zero, while 4 stays 4. Code that looked at the
    // low byte alone would take 1280 for background. Shifting the unsigned type lets the top bit
    // be set, which makes some signed values negative.
    return static_cast<Mask>(static_cast<U>(static_cast<U>(b) << (8 * (sizeof(Mask) - 1) * (b & 1))));
  }
}

template <class Mask, class Label>
void kernel_case(Bytes in, int mask_type, int label_type) {
  // The values 0, 5 and 27 are refused for every shape, 4 and 8 unless nz is 1. The three 3-D
  // connectivities appear twice, so they are drawn more often.
  static const int conns[] = {4, 8, 6, 18, 26, 6, 18, 26, 0, 5, 27};
  const int conn = conns[in.next() % 11];
  const Order order = in.next() & 1 ? Order::z_fastest : Order::x_fastest;
  const bool plane = in.next() & 1;
  // Braced initialisers are evaluated left to right, so the bytes go to nx, ny and nz in that
  // order, and a plane takes no byte for nz. Extents may be 0, which makes the volume empty.
  const vxmex::Triple d{in.next() % 9, in.next() % 9, plane ? 1 : in.next() % 7};
  const std::size_t n = static_cast<std::size_t>(d.count());
  std::unique_ptr<Mask[]> mask(new Mask[n ? n : 1]);
  std::vector<double> fg(n);
  const std::uint8_t cut_seed = in.next();
  for (std::size_t j = 0; j < n; ++j) {
    mask[j] = element<Mask>(in.next());
    // fg follows the memory order of mask, not x, y, z order, which is why the flood fill below
    // needs its extents permuted.
    fg[j] = mask[j] != Mask(0) ? 1.0 : 0.0;
  }
  const auto fault = [&](const char *what) { kernel_fault(what, mask_type, label_type, d, conn, order); };
  // Every label starts at 7, so a refused call can be shown to have written nothing. The extra
  // element at index n reveals a write past the end.
  std::vector<Label> labels(n + 1, Label(7));
  index_t count = -1;
  const Status s = vxmex::components::label(mask.get(), d, order, conn, labels.data(), count);
  // 4 and 8 depend on nz being exactly 1, so a volume with nz of 0 must refuse them as well.
  const bool conn_ok = conn == 6 || conn == 18 || conn == 26 || ((conn == 4 || conn == 8) && d.nz == 1);
  if (!conn_ok) {
    if (s != Status::bad_connectivity || count != -1) fault("a bad connectivity not refused");
    for (const Label l : labels)
      if (l != Label(7)) fault("a refusal wrote labels");
    return;
  }
  if (s != Status::ok) fault("label failed");
  if (labels[n] != Label(7)) fault("label wrote past the labels");
  // The flood fill over the voxels as the order lays them out.
  const vxmex::Triple mem = order == Order::x_fastest ? d : d.nz == 1 ? vxmex::Triple{d.ny, d.nx, 1}
                                                                      : vxmex::Triple{d.nz, d.ny, d.nx};
  // In a single plane the neighbours above and below do not exist, so 6 leaves the four edge
  // neighbours and 26 leaves all eight.
  const int conn3 = conn == 4 ? 6 : conn == 8 ? 26 : conn;
  const vxmex::reference::Labels want = vxmex::reference::flood_fill(mem, fg, conn3);
  if (static_cast<double>(count) != want.num) fault("label: the count differs from the flood fill's");
  // Labels must be equal, not merely split the voxels the same way, so the numbering of the
  // components is checked too.
  for (std::size_t j = 0; j < n; ++j)
    if (static_cast<double>(labels[j]) != want.l[j]) fault("label: the labels differ from the flood fill's");

  // In blocks: up to two cuts per axis.
  index_t cut[3][4], ncut[3];
  const index_t ext[3] = {d.nx, d.ny, d.nz};
  for (int a = 0; a < 3; ++a) {
    ncut[a] = 0;
    cut[a][ncut[a]++] = 0;
    for (int k = 0; k < 2; ++k) {
      // With cut_seed 100 and an x extent of 8, the candidates are 100 % 9 = 1 and 50 % 9 = 5,
      // giving boundaries 0, 1, 5, 8 and blocks of 1, 4 and 3 voxels.
      const index_t c = ext[a] ? (cut_seed >> (3 * a + k)) % (ext[a] + 1) : 0;
      // Keeping the cuts strictly increasing and inside the axis means no cut makes an empty
      // block. An axis of extent 0 still gets one empty block, so the block functions are also run
      // on empty volumes.
      if (c > cut[a][ncut[a] - 1] && c < ext[a]) cut[a][ncut[a]++] = c;
    }
    cut[a][ncut[a]++] = ext[a];
  }
  // e is the extents of the array being indexed, either the whole volume or one block. For (1, 2,
  // 0) in 4x3x2 the index is 1 + 4 * 2 = 9 with x fastest and 0 + 2 * (2 + 3 * 1) = 10 with z
  // fastest.
  const auto at = [&](vxmex::Triple e, index_t x, index_t y, index_t z) {
    return order == Order::x_fastest ? x + e.nx * (y + e.ny * z) : z + e.nz * (y + e.ny * x);
  };
  std::vector<Block> blocks;
  std::vector<std::vector<Label>> bl;
  std::vector<Label> all, pairs;
  for (index_t k = 0; k + 1 < ncut[2]; ++k)
    for (index_t j = 0; j + 1 < ncut[1]; ++j)
      for (index_t i = 0; i + 1 < ncut[0]; ++i) {
        const Block b{{cut[0][i], cut[1][j], cut[2][k]},
                      {cut[0][i + 1] - cut[0][i], cut[1][j + 1] - cut[1][j], cut[2][k + 1] - cut[2][k]}};
        const std::size_t m = static_cast<std::size_t>(b.extents.count());
        std::unique_ptr<Mask[]> part(new Mask[m ? m : 1]);
        for (index_t z = 0; z < b.extents.nz; ++z)
          for (index_t y = 0; y < b.extents.ny; ++y)
            for (index_t x = 0; x < b.extents.nx; ++x)
              part[at(b.extents, x, y, z)] = mask[at(d, b.origin.nx + x, b.origin.ny + y, b.origin.nz + z)];
        // At most (m + 1) / 2 components fit in m voxels, reached by a checkerboard under face
        // connectivity: 5 in a 3x3 plane. The one added element keeps the list from being empty
        // when m is 0.
        std::vector<Label> l(m), list((m + 1) / 2 + 1);
        index_t c = -1;
        if (vxmex::components::label_block(part.get(), d, b, order, conn, l.data(), c, list.data()) != Status::ok)
          fault("label_block failed");
        all.insert(all.end(), list.begin(), list.begin() + c);
        blocks.push_back(b);
        bl.push_back(std::move(l));
      }
  // Every ordered pair of different blocks is tried, touching or not, so block_pairs meets each
  // two blocks in both orders and also blocks that lie apart.
  for (std::size_t i = 0; i < blocks.size(); ++i)
    for (std::size_t j = 0; j < blocks.size(); ++j) {
      if (i == j) continue;
      const index_t most = vxmex::components::max_pairs(blocks[i], blocks[j]);
      // A pair takes two labels, hence 2 * most, and only the first 2 * c entries are kept
      // afterwards.
      std::vector<Label> p(static_cast<std::size_t>(2 * most + 2));
      index_t c = -1;
      if (vxmex::components::block_pairs(bl[i].data(), blocks[i], bl[j].data(), blocks[j], d, order, conn, p.data(),
                                         most, c) != Status::ok)
        fault("block_pairs failed");
      pairs.insert(pairs.end(), p.begin(), p.begin() + 2 * c);
    }
  std::vector<vxmex::components::JoinEntry<Label>> table(all.size() + 1);
  index_t components = -1;
  // Joining needs the label lists and pairs of all blocks, so it cannot start until both loops
  // above are done.
  if (vxmex::components::join_table(all.data(), static_cast<index_t>(all.size()), pairs.data(),
                                    static_cast<index_t>(pairs.size() / 2), table.data(), components) != Status::ok)
    fault("join_table failed");
  if (components != count) fault("chunked: the count differs from one whole call's");
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const Block &b = blocks[k];
    // Labels are rewritten in place, so the comparison below reads final labels from bl[k].
    if (vxmex::components::relabel_block(bl[k].data(), b, table.data(), static_cast<index_t>(all.size())) !=
        Status::ok)
      fault("relabel_block failed");
    for (index_t z = 0; z < b.extents.nz; ++z)
      for (index_t y = 0; y < b.extents.ny; ++y)
        for (index_t x = 0; x < b.extents.nx; ++x)
          if (bl[k][at(b.extents, x, y, z)] != labels[at(d, b.origin.nx + x, b.origin.ny + y, b.origin.nz + z)])
            fault("chunked: the labels differ from one whole call's");
  }
}

template <class Mask>
void kernel_labels(Bytes in, int mask_type) {
  const int label_type = in.next() % 5;
  switch (label_type) {
    case 0: return kernel_case<Mask, std::int32_t>(in, mask_type, label_type);
    case 1: return kernel_case<Mask, std::uint32_t>(in, mask_type, label_type);
    case 2: return kernel_case<Mask, std::int64_t>(in, mask_type, label_type);
    case 3: return kernel_case<Mask, std::uint64_t>(in, mask_type, label_type);
    default: return kernel_case<Mask, double>(in, mask_type, label_type);
  }
}

// The kernel on a volume of at most 8 x 8 x 6 read from the input.
void kernel_one(const std::uint8_t *data, std::size_t size) {
  Bytes in{data, size};
  const int mask_type = in.next() % 11;
  switch (mask_type) {
    case 0: return kernel_labels<bool>(in, mask_type);
    case 1: return kernel_labels<std::int8_t>(in, mask_type);
    case 2: return kernel_labels<std::uint8_t>(in, mask_type);
    case 3: return kernel_labels<std::int16_t>(in, mask_type);
    case 4: return kernel_labels<std::uint16_t>(in, mask_type);
    case 5: return kernel_labels<std::int32_t>(in, mask_type);
    case 6: return kernel_labels<std::uint32_t>(in, mask_type);
    case 7: return kernel_labels<std::int64_t>(in, mask_type);
    case 8: return kernel_labels<std::uint64_t>(in, mask_type);
    case 9: return kernel_labels<float>(in, mask_type);
    default: return kernel_labels<double>(in, mask_type);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return vxfuzz::open(kTarget); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // This runs for every input, even one whose decoded call the module refuses.
  kernel_one(data, size);
  return vxfuzz::fuzz_one(kTarget, data, size);
}
