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

template <class Label>
inline Label find_root(Label *parent, Label x) {
  while (parent[x] != x) {
    const Label g = parent[parent[x]];
    parent[x] = g;
    x = g;
  }
  return x;
}

// Merges the set of label l into the set whose root is r; returns the
// common root, the smaller of the two roots.
template <class Label>
inline Label fill_tratab(Label *parent, Label r, Label l) {
  l = find_root(parent, l);
  if (l == r) return r;
  if (l < r) {
    parent[r] = l;
    return l;
  }
  parent[l] = r;
  return r;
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
