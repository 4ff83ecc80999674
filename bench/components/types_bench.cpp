// Times components::label directly (no host) on one workload, for pairs of
// mask and label types, on one thread.
//
//   types_bench FILE NX NY NZ CONN REPS CASE...
//
// FILE holds NX*NY*NZ bytes, 0 or 1, x fastest.  CASE is MASK:LABEL, each
// of u8 bool f32 f64 (masks) and u32 i32 u64 f64 (labels).  Prints one
// line per case:
//   CASE ns_per_voxel=<median> scratch=<peak bytes of scratch per voxel> num=<components>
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

namespace {

// The heap, counting the bytes out at the peak.
class Peak final : public vxmex::Allocator {
 public:
  void *allocate(std::size_t bytes) override { return note(std::malloc(bytes + 16), bytes); }
  void *reallocate(void *block, std::size_t bytes) override {
    char *b = static_cast<char *>(block) - 16;
    std::size_t old;
    std::memcpy(&old, b, sizeof old);
    void *p = std::realloc(b, bytes + 16);
    if (!p) return nullptr;
    now_ -= old;
    return note(p, bytes);
  }
  void release(void *block) override {
    char *b = static_cast<char *>(block) - 16;
    std::size_t old;
    std::memcpy(&old, b, sizeof old);
    now_ -= old;
    std::free(b);
  }
  std::size_t peak = 0;

 private:
  void *note(void *p, std::size_t bytes) {
    if (!p) return nullptr;
    std::memcpy(p, &bytes, sizeof bytes);
    now_ += bytes;
    if (now_ > peak) peak = now_;
    return static_cast<char *>(p) + 16;
  }
  std::size_t now_ = 0;
};

struct Result {
  double ns, scratch, num;
};

template <class Mask, class Label>
Result run(const std::vector<unsigned char> &raw, vxmex::Triple d, int conn, int reps) {
  const std::size_t n = raw.size();
  std::vector<Mask> mask_store(std::is_same_v<Mask, bool> ? 0 : n);
  std::unique_ptr<bool[]> bools(std::is_same_v<Mask, bool> ? new bool[n] : nullptr);
  Mask *mask;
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
      opt.allocator = &peak;
      s = vxmex::components::label(mask, d, conn, labels.data(), count, opt);
#endif
    }));
    if (s != vxmex::Status::ok) {
      std::fprintf(stderr, "label failed: %d\n", static_cast<int>(s));
      std::exit(1);
    }
  }
  return {vxbench::median(ns) / static_cast<double>(n), static_cast<double>(peak.peak) / static_cast<double>(n),
          static_cast<double>(count)};
}

template <class Mask>
bool run_labels(const std::string &label, const std::vector<unsigned char> &raw, vxmex::Triple d, int conn, int reps,
                Result &r) {
#ifdef VX_OLD_API
  if (label == "f64") {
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
