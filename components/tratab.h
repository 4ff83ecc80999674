// The translation table: provisional labels and their parent links, a
// union-find forest in which every set's root is its smallest label.
//
// Labels are issued in scan order, so the smallest label of a component
// is the one issued at its first run.  Finds halve paths; a union keeps
// the smaller root.  A parent is always smaller than its child.
#ifndef VXMEX_COMPONENTS_TRATAB_H
#define VXMEX_COMPONENTS_TRATAB_H

#include <algorithm>
#include <cstdint>

#include "../kernel/scratch.h"

namespace vxmex::components::detail {

// Entry 0 stands for the background and is never a parent.
template <class Label>
struct Tratab {
  explicit Tratab(Allocator &a) : parent(a) {}
  Scratch<Label> parent;
  Label *view = nullptr;  // when set: a slab's part of a table taken for it, never grown

  Label *table() const { return view ? view : parent.get(); }
  std::uint64_t capacity = 0;  // entries allocated
  std::uint64_t limit = 0;     // entries that can ever be needed
  Label next = 1;              // the next label to issue

  // Allocates room for the first labels of an image that can need at most
  // limit entries.
  bool start(std::uint64_t most) {
    limit = most;
    capacity = std::min<std::uint64_t>(1024, limit);
    return parent.resize(static_cast<std::size_t>(capacity));
  }
};

// A new label, its own root; 0 when the table cannot grow (the table is
// then unchanged).
template <class Label>
inline Label issue_label(Tratab<Label> &t) {
  if (t.next >= t.capacity) {
    if (t.view) return 0;
    const std::uint64_t grown = std::min<std::uint64_t>(t.capacity * 2, t.limit);
    if (!t.parent.resize(static_cast<std::size_t>(grown))) return 0;
    t.capacity = grown;
  }
  const Label l = t.next++;
  t.table()[l] = l;
  return l;
}

// How the union-find reads and re-points entries.  Plain: one thread owns
// the table (the scan, a join).  Shared: other threads link in the same
// table at the same time (the threaded slabs' border merges), so entries
// are read and written atomically and a root is re-pointed only while it
// is still a root.
struct PlainLinks {
  template <class T>
  static T load(const T *p) {
    return *p;
  }
  template <class T>
  static void store(T *p, T v) {
    *p = v;
  }
  // Re-points root `root` (at p) to `under`; true when done.
  template <class T>
  static bool link(T *p, T, T under) {
    *p = under;
    return true;
  }
};

struct SharedLinks {
  // An entry aligned to its size, as the atomic operations want it (a
  // 64-bit integer has an alignment of 4 on i386; table blocks are
  // aligned for any type).
  template <class T>
  struct Word;
  template <class T>
  static auto *word(T *p) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "entries of 4 or 8 bytes");
    return reinterpret_cast<typename Word<T>::type *>(p);
  }
  template <class T>
  static auto *word(const T *p) {
    return reinterpret_cast<const typename Word<T>::type *>(p);
  }

  template <class T>
  static T load(const T *p) {
    return __atomic_load_n(word(p), __ATOMIC_ACQUIRE);
  }
  template <class T>
  static void store(T *p, T v) {
    __atomic_store_n(word(p), v, __ATOMIC_RELEASE);
  }
  template <class T>
  static bool link(T *p, T root, T under) {
    return __atomic_compare_exchange_n(word(p), &root, under, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  }
};

template <>
struct SharedLinks::Word<std::uint32_t> {
  using type = std::uint32_t;
};
template <>
struct SharedLinks::Word<std::uint64_t> {
  typedef std::uint64_t type __attribute__((aligned(8)));
};

// The root of x's set.  Finds halve paths: every entry passed is
// re-pointed to its grandparent, which is still an ancestor of it however
// other threads link meanwhile.
template <class Links = PlainLinks, class Label>
inline Label find_root(Label *parent, Label x) {
  for (;;) {
    const Label p = Links::load(parent + x);
    if (p == x) return x;
    const Label g = Links::load(parent + p);
    Links::store(parent + x, g);
    x = g;
  }
}

// Merges the set of label l into the set of r, where r is a root (with
// shared links: a member of its set); returns the common root, the
// smaller of the two roots (with shared links: a member of the merged
// set).  The larger root is linked under the smaller, so every set's root
// is its smallest label whatever the order of merges.
template <class Links = PlainLinks, class Label>
inline Label unite(Label *parent, Label r, Label l) {
  for (;;) {
    l = find_root<Links>(parent, l);
    if (l == r) return r;
    const Label lo = l < r ? l : r, hi = l < r ? r : l;
    if (Links::link(parent + hi, hi, lo)) return lo;
    r = find_root<Links>(parent, r);  // hi was linked by another thread, or r was no root
  }
}

// The merge of the scan: the set of label l into that of root r.
template <class Label>
inline Label fill_tratab(Label *parent, Label r, Label l) {
  return unite(parent, r, l);
}

// Numbers the roots among labels [first, end) 1, 2, ... on from count, in
// label order, and gives every other label its root's number (a parent
// is always smaller than its child, so it is numbered first).
template <class Label>
void number_range(Label *parent, std::uint64_t first, std::uint64_t end, Label &count) {
  for (std::uint64_t l = first; l < end; ++l) {
    const Label p = parent[l];
    parent[l] = p == l ? ++count : parent[p];
  }
}

// Turns the parent links of labels 1..n into component numbers; entry 0
// becomes 0.  Returns the number of components.
template <class Label>
Label number_components(Label *parent, Label n) {
  Label count = 0;
  parent[0] = 0;
  number_range(parent, 1, std::uint64_t(n) + 1, count);
  return count;
}

}  // namespace vxmex::components::detail

#endif
