// The benchmarks' data files: raw arrays of one element type in the
// machine's byte order, as the generators write them.
#ifndef VXMEX_BENCH_RAW_FILE_H
#define VXMEX_BENCH_RAW_FILE_H

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vxbench {

// Every element of the file at path; with want > 0, exactly want of them.
// A file that cannot be read or holds another count ends the program with
// a message.
template <class T>
std::vector<T> read_raw(const char *path, std::size_t want = 0) {
  std::vector<T> v;
  v.reserve(want);
  std::FILE *f = std::fopen(path, "rb");
  if (f) {
    T buf[4096];
    std::size_t got;
    while ((got = std::fread(buf, sizeof(T), 4096, f)) > 0) v.insert(v.end(), buf, buf + got);
    std::fclose(f);
  }
  if (!f || v.empty() || (want && v.size() != want)) {
    std::fprintf(stderr, "cannot read %zu elements of %zu bytes from %s\n", want, sizeof(T), path);
    std::exit(1);
  }
  return v;
}

}  // namespace vxbench

#endif
