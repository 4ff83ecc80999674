// Times components::label directly (no host) on one workload, for pairs of
// mask and label types, on one thread.
//
//   types_bench FILE NX NY NZ CONN REPS CASE...
//
// FILE holds NX*NY*NZ bytes, 0 or 1, x fastest.  CASE is MASK:LABEL, each
// of u8 bool f32 f64 (masks) and u32 i32 u64 f64 (labels).  Prints one
// line per case:
//   CASE ns_per_voxel=<median> scratch=<peak bytes of scratch per voxel> num=<components>
// CASE chunkedK:MASK:LABEL labels the volume in K^3 blocks (of as equal
// extents as K cuts give), single-threaded: every block with label_block,
// the pairs of every block with each of its 13 forward neighbours
// (faces, edges, corners), join_table, relabel_block of every block (given
// the block's list of labels from label_block; chunkedK-nolist: without
// it, so that every label is looked up before any is written).  The
// blocks are cut out before the clock starts (a distributed caller holds
// them already); the result is checked against one whole call.
// Built with VX_OLD_API (against an earlier tree, by types_run) it takes
// f64:f64 alone, through the entry of doubles that tree has.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/median.h"
#include "bench/raw_file.h"
#include "components/components.h"
#ifndef VX_OLD_API
#include "components/chunked.h"
#endif

namespace {

// The heap, counting the bytes out at the peak.
class Peak final : public vxmex::Allocator {
 public:
  // Asks for 16 bytes more than wanted and hands out the address just past them; note keeps the
  // size in that head, where reallocate and release find it again. A head of 16 bytes leaves the
  // caller's address aligned to 16 whenever malloc's is.
  void *allocate(std::size_t bytes) override { return note(std::malloc(bytes + 16), bytes); }
  // The block must come from this allocator, since the size is read from the 16 bytes before it.
  // The old size is taken off before note adds the new one, so a resize counts as the difference:
  // with 500 bytes out, growing a block from 100 to 300 gives 700.
  void *reallocate(void *block, std::size_t bytes) override {
    char *b = static_cast<char *>(block) - 16;
    std::size_t old;
    std::memcpy(&old, b, sizeof old);
    void *p = std::realloc(b, bytes + 16);
    // A failed realloc leaves the old block valid, so its bytes stay in the count.
    if (!p) return nullptr;
    now_ -= old;
    return note(p, bytes);
  }
  // Steps back to the head, because free needs the address malloc gave, and reads the size before
  // the memory is gone.
  void release(void *block) override {
    char *b = static_cast<char *>(block) - 16;
    std::size_t old;
    std::memcpy(&old, b, sizeof old);
    now_ -= old;
    std::free(b);
  }
  // Never reset, so it is the highest count over the object's whole life; the 16-byte heads are
  // not in it.
  std::size_t peak = 0;

 private:
  // Passes a null on uncounted, so the caller sees the failure; otherwise writes the size into the
  // head, raises the peak if needed and returns the address past the head.
  void *note(void *p, std::size_t bytes) {
    if (!p) return nullptr;
    std::memcpy(p, &bytes, sizeof bytes);
    now_ += bytes;
    if (now_ > peak) peak = now_;
    return static_cast<char *>(p) + 16;
  }
  // Bytes handed out and not yet released. A plain counter will do, as the calls that use it are
  // given one thread.
  std::size_t now_ = 0;
};

// What one case yields: median ns per voxel, peak scratch bytes per voxel and the component count,
// kept as a double for printing.
struct Result {
  double ns, scratch, num;
  double steps[4] = {0, 0, 0, 0};  // chunked: label, pairs, join, relabel (ns per voxel)
};

// Converts the mask once, then calls label reps times into the same output. Both arrays are filled
// before the first timed call, so their pages are already mapped.
template <class Mask, class Label>
Result run(const std::vector<unsigned char> &raw, vxmex::Triple d, int conn, int reps) {
  const std::size_t n = raw.size();
  // vector<bool> packs its elements into bits and has no bool pointer to offer, so a bool mask
  // lives in a plain array and this vector stays empty.
  std::vector<Mask> mask_store(std::is_same_v<Mask, bool> ? 0 : n);
  std::unique_ptr<bool[]> bools(std::is_same_v<Mask, bool> ? new bool[n] : nullptr);
  Mask *mask;
  // Has to be decided at compile time: the branch with mask_store.data() would not compile for
  // bool.
  if constexpr (std::is_same_v<Mask, bool>)
    mask = bools.get();
  else
    mask = mask_store.data();
  for (std::size_t j = 0; j < n; ++j) mask[j] = static_cast<Mask>(raw[j]);
  std::vector<Label> labels(n);
  std::vector<double> ns;
  Peak peak;
  vxmex::index_t count = -1;
  for (int i = 0; i < reps; ++i) {
    vxmex::Status s = vxmex::Status::ok;
    ns.push_back(vxbench::time_ns([&] {
#ifdef VX_OLD_API
      static_assert(std::is_same_v<Mask, double> && std::is_same_v<Label, double>, "the old entry takes doubles");
      s = vxmex::components::label(mask, d, conn, labels.data(), peak, count, 1);
#else
      vxmex::Options opt;
      opt.threads = 1;
      // Only what label asks of the allocator is counted; the mask and the labels are held
      // elsewhere.
      opt.allocator = &peak;
      s = vxmex::components::label(mask, d, conn, labels.data(), count, opt);
#endif
    }));
    // Checked outside the timed lambda, after every repetition.
    if (s != vxmex::Status::ok) {
      std::fprintf(stderr, "label failed: %d\n", static_cast<int>(s));
      std::exit(1);
    }
  }
  // The time is a median, but the scratch is the peak over all repetitions and the count is that
  // of the last one.
  return {vxbench::median(ns) / static_cast<double>(n), static_cast<double>(peak.peak) / static_cast<double>(n),
          static_cast<double>(count)};
}

#ifndef VX_OLD_API
template <class Mask, class Label>
Result run_chunked(const std::vector<unsigned char> &raw, vxmex::Triple d, int conn, int reps, vxmex::index_t k,
                   bool with_list) {
  using namespace vxmex::components;
  using vxmex::index_t;
  // Start of block i of k along an axis of n voxels. With n = 10 and k = 4 the cuts are 0, 2, 5,
  // 7, 10, so the extents are 2, 3, 2, 3; neighbours share a cut, which leaves no gap or overlap.
  const auto cut = [k](index_t n, index_t i) { return n * i / k; };
  std::vector<Block> blocks;
  // x runs fastest here, and index below relies on that order to find a block by its position.
  for (index_t z = 0; z < k; ++z)
    for (index_t y = 0; y < k; ++y)
      for (index_t x = 0; x < k; ++x)
        blocks.push_back({{cut(d.nx, x), cut(d.ny, y), cut(d.nz, z)},
                          {cut(d.nx, x + 1) - cut(d.nx, x), cut(d.ny, y + 1) - cut(d.ny, y),
                           cut(d.nz, z + 1) - cut(d.nz, z)}});
  std::vector<std::vector<Mask>> masks;
  std::vector<std::vector<Label>> labels, lists;
  std::vector<index_t> listed(blocks.size());
  // Copies each block's voxels into an array of its own, x fastest, and makes room for its labels
  // and its list.
  for (const Block &b : blocks) {
    std::vector<Mask> m(static_cast<std::size_t>(b.extents.count()));
    std::size_t j = 0;
    for (index_t z = 0; z < b.extents.nz; ++z)
      for (index_t y = 0; y < b.extents.ny; ++y)
        for (index_t x = 0; x < b.extents.nx; ++x)
          m[j++] = static_cast<Mask>(raw[static_cast<std::size_t>(
              b.origin.nx + x + d.nx * (b.origin.ny + y + d.ny * (b.origin.nz + z)))]);
    masks.push_back(std::move(m));
    labels.emplace_back(static_cast<std::size_t>(b.extents.count()));
    // Room for a label on every second voxel, rounded up: a 3x3x3 checkerboard under
    // 6-connectivity has 14 separate voxels, and (27 + 1) / 2 = 14.
    lists.emplace_back(static_cast<std::size_t>((b.extents.count() + 1) / 2));
  }
  const auto index = [k](index_t x, index_t y, index_t z) { return static_cast<std::size_t>(x + k * (y + k * z)); };
  // Declared outside the rounds so that the capacity grown in the first is reused in later ones.
  std::vector<Label> pairs, all, room;
  std::vector<JoinEntry<Label>> table;
  std::vector<double> ns;
  Peak peak;
  vxmex::index_t count = -1;
  vxmex::Options opt;
  opt.threads = 1;
  opt.allocator = &peak;
  const auto check = [](vxmex::Status s) {
    if (s != vxmex::Status::ok) {
      std::fprintf(stderr, "chunked labelling failed: %d\n", static_cast<int>(s));
      std::exit(1);
    }
  };
  std::vector<double> step_ns[4];
  for (int rep = 0; rep < reps; ++rep) {
    // Filled by the four inner timers. The outer timer spans them all and the clearing as well,
    // and medians are taken separately, so the printed steps need not add up to the total.
    double t[4];
    ns.push_back(vxbench::time_ns([&] {
      all.clear();
      pairs.clear();
      t[0] = vxbench::time_ns([&] {
      for (std::size_t b = 0; b < blocks.size(); ++b) {
        index_t n;
        check(label_block(masks[b].data(), d, blocks[b], Order::x_fastest, conn, labels[b].data(), n,
                          lists[b].data(), opt));
        listed[b] = n;
        // Only the first n entries of the list are labels; the rest is spare room.
        all.insert(all.end(), lists[b].begin(), lists[b].begin() + n);
      }
      });
      t[1] = vxbench::time_ns([&] {
      for (index_t z = 0; z < k; ++z)
        for (index_t y = 0; y < k; ++y)
          for (index_t x = 0; x < k; ++x)
            for (index_t dz = 0; dz <= 1; ++dz)
              for (index_t dy = -1; dy <= 1; ++dy)
                for (index_t dx = -1; dx <= 1; ++dx) {
                  // Of the 18 offsets with dz 0 or 1 this drops 5. Each pair of touching blocks is
                  // thus met once: (1, -1, 0) is skipped because the other block reaches this one
                  // as (-1, 1, 0).
                  if (dz == 0 && (dy < 0 || (dy == 0 && dx <= 0))) continue;  // the 13 forward ones
                  const index_t u = x + dx, v = y + dy, w = z + dz;
                  // w needs no test below zero, since dz is never negative.
                  if (u < 0 || v < 0 || u >= k || v >= k || w >= k) continue;
                  const std::size_t a = index(x, y, z), b = index(u, v, w);
                  const index_t most = max_pairs(blocks[a], blocks[b]);
                  // A pair takes two labels, hence twice the number of pairs; the buffer only ever
                  // grows.
                  if (static_cast<index_t>(room.size()) < 2 * most) room.resize(static_cast<std::size_t>(2 * most));
                  index_t n;
                  check(block_pairs(labels[a].data(), blocks[a], labels[b].data(), blocks[b], d, Order::x_fastest,
                                    conn, room.data(), most, n));
                  pairs.insert(pairs.end(), room.begin(), room.begin() + 2 * n);
                }
      });
      t[2] = vxbench::time_ns([&] {
        // One table entry for every listed label of every block, so all must be complete before
        // the join.
        table.resize(all.size());
        check(join_table(all.data(), static_cast<index_t>(all.size()), pairs.data(),
                         static_cast<index_t>(pairs.size() / 2), table.data(), count, opt));
      });
      t[3] = vxbench::time_ns([&] {
        for (std::size_t b = 0; b < blocks.size(); ++b)
          check(relabel_block(labels[b].data(), blocks[b], table.data(), static_cast<index_t>(table.size()), opt,
                              with_list ? lists[b].data() : nullptr, with_list ? listed[b] : 0));
      });
    }));
    for (int i = 0; i < 4; ++i) step_ns[i].push_back(t[i]);
  }
  // The last round's blocks against one whole call.
  std::vector<Mask> whole(raw.size());
  // The reference is computed after the clock has stopped, from the full mask in the same types.
  for (std::size_t j = 0; j < raw.size(); ++j) whole[j] = static_cast<Mask>(raw[j]);
  std::vector<Label> want(raw.size());
  index_t want_count;
  check(label(whole.data(), d, conn, want.data(), want_count, opt));
  bool same = want_count == count;
  // Walks each block in the order its voxels were copied and stops at the first block that
  // differs. The labels must be equal as numbers, not merely describe the same components.
  for (std::size_t b = 0; b < blocks.size() && same; ++b) {
    std::size_t j = 0;
    const Block &e = blocks[b];
    for (index_t z = 0; z < e.extents.nz; ++z)
      for (index_t y = 0; y < e.extents.ny; ++y)
        for (index_t x = 0; x < e.extents.nx; ++x)
          same &= labels[b][j++] ==
                  want[static_cast<std::size_t>(e.origin.nx + x + d.nx * (e.origin.ny + y + d.ny * (e.origin.nz + z)))];
  }
  if (!same) {
    std::fprintf(stderr, "chunked labelling differs from one whole call\n");
    std::exit(1);
  }
  Result r{vxbench::median(ns) / static_cast<double>(raw.size()), 0.0, static_cast<double>(count)};
  for (int i = 0; i < 4; ++i) r.steps[i] = vxbench::median(step_ns[i]) / static_cast<double>(raw.size());
  return r;
}
#endif

// Turns the label's name into a type for a mask type the caller has fixed. Returns false, with r
// untouched, for a name it does not know.
template <class Mask>
bool run_labels(const std::string &label, const std::vector<unsigned char> &raw, vxmex::Triple d, int conn, int reps,
                Result &r) {
#ifdef VX_OLD_API
  if (label == "f64") {
    // Keeps run from being instantiated with another mask type, which its static_assert would
    // reject.
    if constexpr (std::is_same_v<Mask, double>) {
      r = run<double, double>(raw, d, conn, reps);
      return true;
    }
  }
  return false;
#else
  if (label == "u32") r = run<Mask, std::uint32_t>(raw, d, conn, reps);
  else if (label == "i32") r = run<Mask, std::int32_t>(raw, d, conn, reps);
  else if (label == "u64") r = run<Mask, std::uint64_t>(raw, d, conn, reps);
  else if (label == "f64") r = run<Mask, double>(raw, d, conn, reps);
  else return false;
  return true;
#endif
}

}  // namespace

// Reads the volume once and runs the cases in the order given, each converting the raw bytes to
// its own types. An unknown case ends the run with status 2, after the lines of earlier cases are
// out.
int main(int argc, char **argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: %s FILE NX NY NZ CONN REPS MASK:LABEL...\n", argv[0]);
    return 2;
  }
  const vxmex::Triple d{std::atol(argv[2]), std::atol(argv[3]), std::atol(argv[4])};
  const int conn = std::atoi(argv[5]), reps = std::atoi(argv[6]);
  const std::vector<unsigned char> raw = vxbench::read_raw<unsigned char>(argv[1], static_cast<std::size_t>(d.count()));
  for (int a = 7; a < argc; ++a) {
    const std::string c = argv[a];
#ifndef VX_OLD_API
    if (c.rfind("chunked", 0) == 0) {
      // atol stops at the first character that is not a digit, so chunked4-nolist:u8:u32 gives k =
      // 4, and the text after the first colon, u8:u32, names the types.
      const vxmex::index_t k = std::atol(c.c_str() + 7);
      const std::string rest = c.substr(c.find(':') + 1);
      const bool with_list = c.find("-nolist") == std::string::npos;
      Result r{};
      if (rest == "u8:u32")
        r = run_chunked<std::uint8_t, std::uint32_t>(raw, d, conn, reps, k, with_list);
      else if (rest == "u8:i64")
        r = run_chunked<std::uint8_t, std::int64_t>(raw, d, conn, reps, k, with_list);
      else {
        std::fprintf(stderr, "unknown case %s\n", c.c_str());
        return 2;
      }
      std::printf("%s ns_per_voxel=%.4f scratch=%.4f num=%.0f label=%.4f pairs=%.4f join=%.4f relabel=%.4f\n",
                  c.c_str(), r.ns, r.scratch, r.num, r.steps[0], r.steps[1], r.steps[2], r.steps[3]);
      // Flushed per case, so that finished lines survive if a later case exits.
      std::fflush(stdout);
      continue;
    }
#endif
    // Without a colon, substr takes the whole argument as the mask's name.
    const std::size_t colon = c.find(':');
    const std::string mask = c.substr(0, colon), label = colon == std::string::npos ? "" : c.substr(colon + 1);
    Result r{};
    bool known;
#ifdef VX_OLD_API
    known = mask == "f64" && run_labels<double>(label, raw, d, conn, reps, r);
#else
    if (mask == "u8") known = run_labels<std::uint8_t>(label, raw, d, conn, reps, r);
    else if (mask == "bool") known = run_labels<bool>(label, raw, d, conn, reps, r);
    else if (mask == "f32") known = run_labels<float>(label, raw, d, conn, reps, r);
    else if (mask == "f64") known = run_labels<double>(label, raw, d, conn, reps, r);
    else known = false;
#endif
    if (!known) {
      std::fprintf(stderr, "unknown case %s\n", c.c_str());
      return 2;
    }
    std::printf("%s ns_per_voxel=%.4f scratch=%.4f num=%.0f\n", c.c_str(), r.ns, r.scratch, r.num);
    std::fflush(stdout);
  }
  return 0;
}
