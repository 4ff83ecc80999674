// Connected-component labelling of a 2-D or 3-D image of doubles.
//
// A voxel is foreground when it does not compare equal to 0 (so NaN and
// +-Inf are foreground, -0 is background).  Components are numbered 1, 2, ...
// by the linear index of their first voxel in storage order (x fastest).
//
// Method: one raster scan over runs.  Each image row is first condensed into
// a bit mask (one bit per voxel).  A run is a maximal stretch of foreground
// along x; it gets one provisional label, stored in every voxel of the run.
// The runs of the earlier rows that touch it are enumerated from their
// masks, restricted to the run's x range widened by one where diagonal steps
// count, and merged with it in a union-find table:
//
//            conn 6          conn 18             conn 26
//   slice z  row y-1 [x0,x1]  row y-1 [x0-1,x1+1]  row y-1 [x0-1,x1+1]
//   z-1      row y   [x0,x1]  row y   [x0-1,x1+1]  rows y-1..y+1 [x0-1,x1+1]
//                             rows y+-1 [x0,x1]
//
// A 2-D image has no slice z-1: conn 6 is 4-connectivity, 18 and 26 are both
// 8-connectivity.  So the cost per voxel is the mask compare and one label
// store; the neighbour work is per run.
//
// Union-find: finds halve paths; a union keeps the smaller root.  Labels are
// issued in scan order, so every set's root is its smallest label, which is
// the label issued at the component's first run; ascending roots are
// therefore the components in the order of their first voxels, and one
// ascending pass over the table turns parent links into component numbers
// (a parent is always smaller than its child, so it is numbered first).
//
// Memory: the output L (one double per voxel) holds the provisional labels
// during the scan.  32-bit labels use its first half and the row masks sit
// in its second half when they fit; the numbering then runs backward,
// j = nvox-1 ... 0, storing double j over label slots 2j and 2j+1, both >= j
// and so already read.  64-bit labels (images of 2^32 voxels or more) use
// the whole of L one to one.  Beyond L there is only the table (one label
// per issued label, grown geometrically) and, when they do not fit in L,
// the masks of two slices (one bit per voxel).
#ifndef VX_COMPONENTS_LABELLING_H
#define VX_COMPONENTS_LABELLING_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mex.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vxcomp {

using std::int64_t;
using std::uint64_t;

// Provisional labels and their parent links.  Entry 0 stands for the
// background and is never a parent.
template <class Label>
struct Tratab {
  Label *parent;
  uint64_t capacity;  // entries allocated
  uint64_t limit;     // entries that can ever be needed
  Label next;         // the next label to issue
};

template <class Label>
inline Label issue_label(Tratab<Label> &t) {
  if (t.next >= t.capacity) {
    t.capacity = std::min<uint64_t>(t.capacity * 2, t.limit);
    t.parent = static_cast<Label *>(
        mxRealloc(t.parent, static_cast<std::size_t>(t.capacity) * sizeof(Label)));
  }
  const Label l = t.next++;
  t.parent[l] = l;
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

// Bit k of word w of a row mask is voxel 64w+k; bits past the row are 0.
inline int64_t mask_words(int64_t nx) { return (nx + 63) / 64; }

inline void build_mask(const double *row, int64_t nx, uint64_t *m) {
  int64_t w = 0;
  for (; (w + 1) * 64 <= nx; ++w) {
    const double *r = row + w * 64;
    uint64_t bits = 0;
#ifdef __SSE2__
    const __m128d zero = _mm_setzero_pd();
    for (int k = 0; k < 64; k += 16) {
      __m128 q[4];
      for (int i = 0; i < 4; ++i) {
        const __m128d a = _mm_cmpneq_pd(_mm_loadu_pd(r + k + 4 * i), zero);
        const __m128d b = _mm_cmpneq_pd(_mm_loadu_pd(r + k + 4 * i + 2), zero);
        q[i] = _mm_shuffle_ps(_mm_castpd_ps(a), _mm_castpd_ps(b), _MM_SHUFFLE(2, 0, 2, 0));
      }
      const __m128i lo = _mm_packs_epi32(_mm_castps_si128(q[0]), _mm_castps_si128(q[1]));
      const __m128i hi = _mm_packs_epi32(_mm_castps_si128(q[2]), _mm_castps_si128(q[3]));
      bits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi))))
              << k;
    }
#else
    for (int k = 0; k < 64; ++k) bits |= static_cast<uint64_t>(r[k] != 0.0) << k;
#endif
    m[w] = bits;
  }
  if (w * 64 < nx) {
    uint64_t bits = 0;
    for (int64_t k = 0; w * 64 + k < nx; ++k)
      bits |= static_cast<uint64_t>(row[w * 64 + k] != 0.0) << k;
    m[w] = bits;
  }
}

inline int ctz64(uint64_t v) { return __builtin_ctzll(v); }

// First set (or clear) bit at or after x; nwords*64 when there is none.
inline int64_t next_set(const uint64_t *m, int64_t nwords, int64_t x) {
  int64_t w = x >> 6;
  if (w >= nwords) return nwords * 64;
  uint64_t v = m[w] & (~0ull << (x & 63));
  while (!v) {
    if (++w >= nwords) return nwords * 64;
    v = m[w];
  }
  return w * 64 + ctz64(v);
}

inline int64_t next_clear(const uint64_t *m, int64_t nwords, int64_t x) {
  int64_t w = x >> 6;
  if (w >= nwords) return nwords * 64;
  uint64_t v = ~m[w] & (~0ull << (x & 63));
  while (!v) {
    if (++w >= nwords) return nwords * 64;
    v = ~m[w];
  }
  return w * 64 + ctz64(v);
}

// One earlier row that a run may touch: its mask, its labels and how far the
// run's x range is widened for it.
template <class Label>
struct NeighbourRow {
  const uint64_t *mask;
  const Label *labels;
  int64_t widen;
};

// Merges every run of row n that meets [a, b] with the set of root r (0: no
// set yet); returns the root.  A run is visited once, at its first voxel in
// the range, which carries the run's label.
template <class Label>
inline Label merge_row(const NeighbourRow<Label> &n, int64_t a, int64_t b, Label *parent, Label r) {
  const int64_t wa = a >> 6, wb = b >> 6;
  uint64_t carry = 0;
  for (int64_t w = wa; w <= wb; ++w) {
    uint64_t v = n.mask[w];
    if (w == wa) v &= ~0ull << (a & 63);
    if (w == wb) v &= ~0ull >> (63 - (b & 63));
    uint64_t starts = v & ~((v << 1) | carry);
    carry = v >> 63;
    while (starts) {
      const Label l = n.labels[w * 64 + ctz64(starts)];
      r = r ? fill_tratab(parent, r, l) : find_root(parent, l);
      starts &= starts - 1;
    }
  }
  return r;
}

// The scan: every voxel of lab gets its run's provisional label (0 for the
// background), and the table holds the parent links.  masks has room for
// the masks of two slices (one slice for a 2-D image).  Returns the number
// of labels issued.
template <class Label>
Label do_initial_labelling(const double *bw, int64_t nx, int64_t ny, int64_t nz, int conn,
                           Label *lab, uint64_t *masks, Tratab<Label> &t) {
  const int64_t nw = mask_words(nx);
  const int64_t slice = nx * ny;
  const bool three_d = nz > 1;
  const int64_t wide = conn == 6 ? 0 : 1;  // widening in the current slice
  for (int64_t z = 0; z < nz; ++z) {
    uint64_t *smask = masks + (three_d ? (z & 1) * ny * nw : 0);
    const uint64_t *pmask = masks + ((z + 1) & 1) * ny * nw;
    for (int64_t y = 0; y < ny; ++y) {
      const int64_t off = nx * (y + ny * z);
      Label *lrow = lab + off;
      uint64_t *mrow = smask + y * nw;
      build_mask(bw + off, nx, mrow);

      NeighbourRow<Label> nb[4];
      int count = 0;
      if (y > 0) nb[count++] = {mrow - nw, lrow - nx, wide};
      if (z > 0) {
        const Label *prow = lrow - slice;
        const uint64_t *pm = pmask + y * nw;
        if (conn == 6) {
          nb[count++] = {pm, prow, 0};
        } else {
          const int64_t side = conn == 26 ? 1 : 0;
          nb[count++] = {pm, prow, 1};
          if (y > 0) nb[count++] = {pm - nw, prow - nx, side};
          if (y + 1 < ny) nb[count++] = {pm + nw, prow + nx, side};
        }
      }

      int64_t x = 0;  // voxels before x are written
      for (;;) {
        const int64_t x0 = next_set(mrow, nw, x);
        if (x0 >= nx) break;
        const int64_t x1 = std::min(next_clear(mrow, nw, x0), nx) - 1;
        Label r = 0;
        for (int i = 0; i < count; ++i) {
          const int64_t a = std::max<int64_t>(x0 - nb[i].widen, 0);
          const int64_t b = std::min<int64_t>(x1 + nb[i].widen, nx - 1);
          r = merge_row(nb[i], a, b, t.parent, r);
        }
        if (!r) r = issue_label(t);
        std::fill(lrow + x, lrow + x0, Label(0));
        std::fill(lrow + x0, lrow + x1 + 1, r);
        x = x1 + 1;
      }
      std::fill(lrow + x, lrow + nx, Label(0));
    }
  }
  return static_cast<Label>(t.next - 1);
}

// Turns the parent links of labels 1..n into component numbers; entry 0
// becomes 0.  Returns the number of components.
template <class Label>
Label number_components(Label *parent, Label n) {
  Label count = 0;
  parent[0] = 0;
  for (uint64_t l = 1; l <= n; ++l) {
    const Label p = parent[l];
    parent[l] = p == l ? ++count : parent[p];
  }
  return count;
}

// Replaces, in place, the label of each voxel by its component number as a
// double.  Runs backward so that no label is overwritten before it is read
// (double j covers label slots j*8/sizeof(Label) onward, never below j).
template <class Label>
void translate_labels(void *storage, int64_t nvox, const Label *number) {
  unsigned char *b = static_cast<unsigned char *>(storage);
  for (int64_t j = nvox - 1; j >= 0; --j) {
    Label l;
    std::memcpy(&l, b + j * static_cast<int64_t>(sizeof(Label)), sizeof l);
    const double d = static_cast<double>(number[l]);
    std::memcpy(b + j * 8, &d, 8);
  }
}

// Labels the image bw of nx*ny*nz voxels into out (nx*ny*nz doubles, whose
// previous contents do not matter).  Returns the number of components.
// Calls mxMalloc/mxRealloc/mxFree; frees everything it allocates.
template <class Label>
double label_image(const double *bw, int64_t nx, int64_t ny, int64_t nz, int conn, double *out) {
  const int64_t nvox = nx * ny * nz;
  if (nvox <= 0) return 0;

  const int64_t nw = mask_words(nx);
  const int64_t mask_count = (nz > 1 ? 2 : 1) * ny * nw;
  const int64_t labels_end = (nvox * static_cast<int64_t>(sizeof(Label)) + 7) / 8;  // in doubles
  uint64_t *masks;
  bool own_masks = false;
  if (labels_end + mask_count <= nvox) {
    masks = reinterpret_cast<uint64_t *>(out + labels_end);
  } else {
    masks = static_cast<uint64_t *>(mxMalloc(static_cast<std::size_t>(mask_count) * 8));
    own_masks = true;
  }

  Tratab<Label> t;
  t.limit = static_cast<uint64_t>(ny) * nz * ((nx + 1) / 2) + 1;
  t.capacity = std::min<uint64_t>(1024, t.limit);
  t.parent = static_cast<Label *>(mxMalloc(static_cast<std::size_t>(t.capacity) * sizeof(Label)));
  t.next = 1;

  Label *lab = reinterpret_cast<Label *>(out);
  const Label n = do_initial_labelling(bw, nx, ny, nz, conn, lab, masks, t);
  if (own_masks) mxFree(masks);
  const Label count = number_components(t.parent, n);
  translate_labels(out, nvox, t.parent);
  mxFree(t.parent);
  return static_cast<double>(count);
}

}  // namespace vxcomp

#endif
