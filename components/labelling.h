// Connected-component labelling of a 2-D or 3-D image of doubles.
//
// A voxel is foreground when it does not compare equal to 0 (so NaN and
// +-Inf are foreground, -0 is background).  Components are numbered 1, 2, ...
// by the linear index of their first voxel in storage order (x fastest).
//
// Method: one raster scan over runs.  Each image row is condensed into a
// bit mask (one bit per voxel, SSE2 compares) from which its runs, maximal
// stretches of foreground along x, are read with bit scans.  A run gets one
// provisional label and is appended to the run stream as (first x, last x,
// label).  It is merged, in a union-find table, with the runs of the
// earlier rows that touch it: those whose x range meets the run's, widened
// by one where diagonal steps count:
//
//            conn 6           conn 18                conn 26
//   slice z  row y-1 [x0,x1]  row y-1 [x0-1,x1+1]    row y-1 [x0-1,x1+1]
//   z-1      row y   [x0,x1]  row y   [x0-1,x1+1]    rows y-1..y+1 [x0-1,x1+1]
//                             rows y+-1 [x0,x1]
//
// The runs of each neighbour row are sorted, so one cursor per row walks
// them once per row.  A 2-D image has no slice z-1: conn 6 is
// 4-connectivity, 18 and 26 are both 8-connectivity.  The cost per voxel is
// the compare and the output store; everything else is per run.
//
// Union-find: finds halve paths; a union keeps the smaller root.  Labels are
// issued in scan order, so every set's root is its smallest label, the one
// issued at the component's first run; ascending roots are therefore the
// components in the order of their first voxels, and one ascending pass
// over the table turns parent links into component numbers (a parent is
// always smaller than its child, so it is numbered first).
//
// Output: the rows are written last row first, each from its runs: filled
// run by run where runs are long, by a running sum over +number/-number
// marks where they are short (no branch per run).
//
// Memory: a row has at most ceil(nx/2) runs of 12 bytes (32-bit labels) and
// a 4-byte count, which fits in the row's 8*nx bytes of L for nx = 2 and
// nx >= 4 (a leading size of 1 is dropped first).  So the run stream lives
// in L itself, row j's records below row j's output bytes, and writing the
// rows backward reads every record before it is overwritten.  Beyond L
// there is the table (one label per issued label, grown geometrically) and
// O(nx + ny) of row scratch.  64-bit labels (more than about 2^33 voxels)
// and rows of 3 voxels keep the stream in a block of its own.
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

// The run stream: for each image row in storage order, its runs as records
// of three Labels (first x, last x, label), then one Label with their
// count.  Fields are read and written through memcpy: the stream may share
// storage with the output.
template <class Label>
struct RunStream {
  Label *w;          // the fields
  int64_t capacity;  // fields available
  int64_t used;      // fields written
  bool owned;        // w is a scratch block (else it lies in the output)
};

template <class Label>
inline Label get(const Label *p) {
  Label v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class Label>
inline void put(Label *p, Label v) {
  std::memcpy(p, &v, sizeof v);
}

// The runs of one earlier row that the current row's runs may touch, how far
// a run's x range is widened for it (1 where diagonal steps count), and the
// first record that may still meet the current or a later run.
struct NeighbourRow {
  int64_t next, end;  // record word offsets
  int64_t widen;
};

// Per image row: where its records begin and end in the stream.
struct RowSpan {
  int64_t begin, end;
};

// The scan.  Appends every row's runs to the stream with their provisional
// labels, merging each run with the runs it touches in earlier rows.
// spans holds 2*ny entries (two slices; 2 rows for a 2-D image).  Returns the number of labels
// issued.
template <class Label>
Label do_initial_labelling(const double *bw, int64_t nx, int64_t ny, int64_t nz, int conn,
                           RunStream<Label> &s, uint64_t *mask, RowSpan *spans, Tratab<Label> &t) {
  const int64_t K = 3;  // fields per record
  const int64_t nw = mask_words(nx);
  const int64_t row_fields = K * ((nx + 1) / 2) + 1;  // at most
  const int64_t wide = conn == 6 ? 0 : 1;             // widening in the current slice
  for (int64_t z = 0; z < nz; ++z) {
    RowSpan *cur = spans + (z & 1) * ny;
    const RowSpan *prev = spans + ((z + 1) & 1) * ny;
    for (int64_t y = 0; y < ny; ++y) {
      if (s.owned && s.used + row_fields > s.capacity) {
        s.capacity = std::max(s.capacity * 2, s.used + row_fields);
        s.w = static_cast<Label *>(mxRealloc(s.w, static_cast<std::size_t>(s.capacity) * sizeof(Label)));
      }
      build_mask(bw + nx * (y + ny * z), nx, mask);

      // A 2-D image keeps its rows' spans in two alternating entries.
      const int64_t yc = nz > 1 ? y : (y & 1), yp = nz > 1 ? y - 1 : ((y + 1) & 1);
      NeighbourRow nb[4];
      int count = 0;
      if (y > 0) nb[count++] = {cur[yp].begin, cur[yp].end, wide};
      if (z > 0) {
        if (conn == 6) {
          nb[count++] = {prev[y].begin, prev[y].end, 0};
        } else {
          const int64_t side = conn == 26 ? 1 : 0;
          nb[count++] = {prev[y].begin, prev[y].end, 1};
          if (y > 0) nb[count++] = {prev[y - 1].begin, prev[y - 1].end, side};
          if (y + 1 < ny) nb[count++] = {prev[y + 1].begin, prev[y + 1].end, side};
        }
      }

      Label *const base = s.w;
      int64_t out = s.used;
      cur[yc].begin = out;
      int64_t x = 0;
      for (;;) {
        const int64_t x0 = next_set(mask, nw, x);
        if (x0 >= nx) break;
        const int64_t x1 = std::min(next_clear(mask, nw, x0), nx) - 1;
        Label r = 0;
        for (int i = 0; i < count; ++i) {
          NeighbourRow &n = nb[i];
          const int64_t lo = x0 - n.widen, hi = x1 + n.widen;
          while (n.next < n.end && static_cast<int64_t>(get(base + n.next + 1)) < lo) n.next += K;
          for (int64_t q = n.next; q < n.end && static_cast<int64_t>(get(base + q)) <= hi; q += K) {
            const Label l = get(base + q + 2);
            // Runs store the root their set had when they were labelled, so
            // neighbours often hold r itself already.
            if (l != r) r = r ? fill_tratab(t.parent, r, l) : find_root(t.parent, l);
          }
        }
        if (!r) r = issue_label(t);
        put(base + out, static_cast<Label>(x0));
        put(base + out + 1, static_cast<Label>(x1));
        put(base + out + 2, r);
        out += K;
        x = x1 + 2;
      }
      cur[yc].end = out;
      put(base + out, static_cast<Label>((out - cur[yc].begin) / K));
      s.used = out + 1;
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

// Writes the output from the run stream, last row first.  The records of
// the rows before row j lie below the bytes of output row j (each row's
// records take at most 8*nx bytes), and row j's own records are copied
// out before the row is written, so a stream that shares the output's
// storage is read before it is overwritten.
template <class Label>
void translate_labels(const RunStream<Label> &s, int64_t nx, int64_t rows, const Label *number,
                      double *out, Label *row_copy, Label *diff) {
  const int64_t K = 3;
  int64_t end = s.used;  // one past the current row's count
  for (int64_t j = rows - 1; j >= 0; --j) {
    const int64_t k = static_cast<int64_t>(get(s.w + end - 1));
    const int64_t begin = end - 1 - K * k;
    std::memcpy(row_copy, s.w + begin, static_cast<std::size_t>(K * k) * sizeof(Label));
    end = begin;
    double *row = out + nx * j;
    if (8 * k < nx) {  // long runs and gaps: fill them
      std::memset(row, 0, static_cast<std::size_t>(nx) * sizeof(double));
      for (int64_t i = 0; i < k; ++i) {
        const Label *rec = row_copy + K * i;
        const double v = static_cast<double>(number[rec[2]]);
        const int64_t x0 = static_cast<int64_t>(rec[0]), x1 = static_cast<int64_t>(rec[1]);
        for (int64_t x = x0; x <= x1; ++x) row[x] = v;
      }
      continue;
    }
    // Short runs: each adds its number at its first voxel and takes it off
    // after its last; a running sum along the row then gives every voxel's
    // number with no branch per run.  diff (nx + 1 entries) is all zero
    // between rows.
    for (int64_t i = 0; i < k; ++i) {
      const Label *rec = row_copy + K * i;
      const Label v = number[rec[2]];
      diff[rec[0]] += v;
      diff[rec[1] + 1] -= v;
    }
    Label sum = 0;
    for (int64_t x = 0; x < nx; ++x) {
      sum += diff[x];
      diff[x] = 0;
      row[x] = static_cast<double>(sum);
    }
    diff[nx] = 0;
  }
}

// Labels the image bw of nx*ny*nz voxels into out (nx*ny*nz doubles, whose
// previous contents do not matter), with Label wide enough for the image
// (see label_components).  Returns the number of components.  Calls
// mxMalloc/mxRealloc/mxFree; frees everything it allocates.
template <class Label>
double label_image(const double *bw, int64_t nx, int64_t ny, int64_t nz, int conn, double *out) {
  if (nx <= 0 || ny <= 0 || nz <= 0) return 0;
  // A leading size of 1 adds nothing: label the image as if it started at
  // the next dimension.  3-D connectivity in a plane of constant x is the
  // 2-D one (6: 4-connected, 18 and 26: 8-connected).
  while (nx == 1 && ny * nz > 1) {
    nx = ny;
    ny = nz;
    nz = 1;
  }
  const int64_t K = 3;
  const int64_t rows = ny * nz;
  const int64_t max_runs = (nx + 1) / 2;  // per row

  // The stream lives in the output when every row's records fit in the
  // row's own 8*nx bytes.
  RunStream<Label> s;
  s.used = 0;
  const int64_t row_bytes = (K * max_runs + 1) * static_cast<int64_t>(sizeof(Label));
  if (row_bytes <= 8 * nx) {
    s.w = reinterpret_cast<Label *>(out);
    s.capacity = 8 * nx * rows / static_cast<int64_t>(sizeof(Label));
    s.owned = false;
  } else {
    s.capacity = std::min<int64_t>((K * max_runs + 1) * rows, 4096);
    s.w = static_cast<Label *>(mxMalloc(static_cast<std::size_t>(s.capacity) * sizeof(Label)));
    s.owned = true;
  }

  Tratab<Label> t;
  t.limit = static_cast<uint64_t>(rows) * max_runs + 1;
  t.capacity = std::min<uint64_t>(1024, t.limit);
  t.parent = static_cast<Label *>(mxMalloc(static_cast<std::size_t>(t.capacity) * sizeof(Label)));
  t.next = 1;

  uint64_t *mask = static_cast<uint64_t *>(mxMalloc(static_cast<std::size_t>(mask_words(nx)) * 8));
  const int64_t nspans = nz > 1 ? 2 * ny : 2;
  RowSpan *spans = static_cast<RowSpan *>(mxMalloc(static_cast<std::size_t>(nspans) * sizeof(RowSpan)));
  const Label n = do_initial_labelling(bw, nx, ny, nz, conn, s, mask, spans, t);
  mxFree(spans);
  mxFree(mask);

  const Label count = number_components(t.parent, n);
  Label *row_copy = static_cast<Label *>(mxMalloc(static_cast<std::size_t>(K * max_runs) * sizeof(Label)));
  Label *diff = static_cast<Label *>(mxCalloc(static_cast<std::size_t>(nx + 1), sizeof(Label)));
  translate_labels(s, nx, rows, t.parent, out, row_copy, diff);
  mxFree(diff);
  mxFree(row_copy);
  mxFree(t.parent);
  if (s.owned) mxFree(s.w);
  return static_cast<double>(count);
}

// Labels with the narrowest label type that holds every x, run count and
// label (at most one label per run, plus the background's 0).
inline double label_components(const double *bw, int64_t nx, int64_t ny, int64_t nz, int conn,
                               double *out) {
  const uint64_t narrow = 0xffffffffu;
  int64_t rx = nx, ry = ny, rz = nz;
  while (rx == 1 && ry * rz > 1) {
    rx = ry;
    ry = rz;
    rz = 1;
  }
  const uint64_t rows = static_cast<uint64_t>(ry) * static_cast<uint64_t>(rz);
  const bool fits = static_cast<uint64_t>(rx) < narrow && rows < narrow &&
                    rows * static_cast<uint64_t>((rx + 1) / 2) + 1 < narrow;
  return fits ? label_image<std::uint32_t>(bw, nx, ny, nz, conn, out)
              : label_image<std::uint64_t>(bw, nx, ny, nz, conn, out);
}

}  // namespace vxcomp

#endif
