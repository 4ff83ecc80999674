// vxmex::psi: the psi (digamma) function and the polygamma functions.
//
//   Status digamma(x, n, out, threads = 1)
//       out[i] = psi(x[i]) for i < n.
//   Status polygamma(k0, m, x, p, out, alloc, threads = 1)
//       out[i + j*m] = psi^(k0+i)(x[j]) for i < m, j < p: the m consecutive
//       orders k0 ... k0+m-1 of one point are contiguous.  Runs of more
//       than four orders take scratch of a few long doubles per order
//       below 512 and per thread from alloc (polygamma_scratch_bytes).
//
// Both share the points out over up to `threads` threads in chunks
// (kernel/threads.h, dynamic_for; plan(threads, m) gives the split, with a
// cut-off below which one thread does all; the overloads taking a Plan use
// the one given).  The values are the same bits for every
// thread count, and a refusal is that of the first refused point in
// storage order.
//
// Points must be >= 0 (NaN allowed).  psi(0) = -Inf, psi(+Inf) = +Inf; every
// order k >= 1 gives (-1)^(k+1) Inf at 0 and a zero of that sign at +Inf.  Refusals: Status::negative_x at a
// point below zero, Status::nmax where the method's shift limit is exceeded
// by a run of two or more orders (a long run at a small point; a single
// order is never refused), Status::invalid_order for k0 < 0
// or a last order beyond 2^31 - 1, Status::no_memory when alloc fails.  The
// values in out are unspecified after a refusal; everything taken from
// alloc has been given back.
#ifndef VXMEX_PSI_PSI_H
#define VXMEX_PSI_PSI_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "../kernel/allocator.h"
#include "../kernel/scratch.h"
#include "../kernel/threads.h"
#include "../kernel/types.h"
#include "digamma.h"
#include "dpsifn.h"
#include "high_order.h"
#include "pairs.h"
#include "single_order.h"
#include "trigamma.h"
#include "unscale.h"

namespace vxmex {
namespace psi {

namespace detail {

// psi(x) for x >= 0 or NaN: -Inf at 0, +Inf at +Inf.
inline double digamma_at(double x) {
  if (!(x > 0 && x <= DBL_MAX)) return x == 0 ? -HUGE_VAL : x;
  return digamma_of(x);
}

// one() at every point, with far() and near() two points at a time on the
// asymptotic path and in the fitted pieces (0 < x < 10).  Points go by
// chunks: first listed without branches as asymptotic or not, then each
// list is evaluated in a loop of its own, so that the choice between the
// paths is not a branch to mispredict when the data mix them.  Pairs and
// one() give the same bits, so the grouping changes no result.
template <class One, class Far, class Near>
Status each_point(const double *x, index_t n, double *out, One one, Far far, Near near) {
  constexpr int kChunk = 256;
  int far_at[kChunk], near_at[kChunk];
  auto in_pieces = [](double v) { return (v > 0) & (v < kAsymptoticFrom); };
  for (index_t b = 0; b < n; b += kChunk) {
    const int c = static_cast<int>(std::min<index_t>(kChunk, n - b));
    const double *xb = x + b;
    double *ob = out + b;
    int nf = 0, nn = 0;
    bool negative = false;
    for (int i = 0; i < c; ++i) {
      const double v = xb[i];
      // & rather than &&: no branch.
      const bool asymptotic = (v >= kAsymptoticFrom) & (v <= DBL_MAX);
      far_at[nf] = i;
      nf += asymptotic;
      near_at[nn] = i;
      nn += !asymptotic;
      negative |= v < 0;
    }
    if (negative) return Status::negative_x;
    // The near list also holds 0, +Inf and NaN (rare): a pair with one of
    // them goes to one().
    auto pairs = [&](const int *at, int count, auto pair, auto fits) {
      int i = 0;
      for (; i + 1 < count; i += 2) {
        const double v[2] = {xb[at[i]], xb[at[i + 1]]};
        // & keeps both tests and no branch between them.
        if (int(fits(v[0])) & int(fits(v[1]))) {
          double y[2];
          pair(v, y);
          ob[at[i]] = y[0];
          ob[at[i + 1]] = y[1];
        } else {
          ob[at[i]] = one(v[0]);
          ob[at[i + 1]] = one(v[1]);
        }
      }
      if (i < count) ob[at[i]] = one(xb[at[i]]);
    };
    pairs(far_at, nf, far, [](double) { return true; });
    pairs(near_at, nn, near, in_pieces);
  }
  return Status::ok;
}

}  // namespace detail

// The split of p points among threads for a run of m orders.  A thread
// start costs about as much as 30000 digamma points (measured), so the
// points split only where each thread gets at least kMinPointsPerThread,
// or kMinWorkPerThread / m for the dearer runs of several orders.  The
// threads take the points in chunks of chunk_points(m) as they become
// free (dynamic_for): about a tenth of a millisecond of work, small
// enough that a thread slowed by other load does not hold up the rest.
constexpr index_t kMinPointsPerThread = 32768;
constexpr index_t kMinWorkPerThread = 32768;
constexpr index_t kMinPointsPerThreadOfRuns = 4096;
constexpr index_t kChunkWork = 16384;

inline Plan plan(int threads, index_t m = 1) {
  Plan split;
  split.threads = threads;
  split.min_block = m <= 1 ? kMinPointsPerThread
                           : std::max<index_t>(kMinPointsPerThreadOfRuns, kMinWorkPerThread / m);
  return split;
}

inline index_t chunk_points(index_t m) { return std::max<index_t>(64, kChunkWork / std::max<index_t>(1, m)); }

inline Status digamma(const double *x, index_t n, double *out, const Plan &split) {
  return dynamic_for(n, split, chunk_points(1), [=](index_t b, index_t e, index_t) {
    // Lambdas, not the functions themselves: those would be passed as
    // pointers and called indirectly at every point.
    return detail::each_point(
        x + b, e - b, out + b, [](double v) { return detail::digamma_at(v); },
        [](const double *v, double *y) { detail::digamma_pair(v, y); },
        [](const double *v, double *y) { detail::digamma_pieces_pair(v, y); });
  });
}

inline Status digamma(const double *x, index_t n, double *out, int threads = 1) {
  return digamma(x, n, out, plan(threads));
}

namespace detail {

// Rows of factors that polygamma shares among its blocks, and long doubles
// that each block needs for itself, for m orders.
inline index_t factor_rows(index_t m) { return std::max<index_t>(0, std::min<index_t>(m, kHighOrder)); }

// Orders k0 .. k0+m-1 at points [b, e) of x; f holds the unscaling factors
// of the low orders (the first `low`), w room for `low` scaled values.
// Long runs, whose chunks of (at least) 64 points hold more than
// kChunkWork values, check stop before every point and between blocks of
// kChunkWork orders of the high ones.
inline Status polygamma_points(index_t k0, index_t m, index_t low, const Factor *f, long double *w,
                               const double *x, index_t b, index_t e, double *out, Stop stop = {}) {
  // Orders below kHighOrder come from dpsifn and unscale, the others one
  // by one from high_order_at; the refusals are those of the whole run.
  const index_t q = k0 + m - 1;
  // The shift exceeds kNmax only below this point (shift_point is whole).
  const double refuse_below = shift_point(q) - kNmax;
  const bool long_run = m * 64 > kChunkWork;
  for (index_t j = b; j < e; ++j) {
    if (long_run && stop()) return Status::cancelled;
    const double xj = x[j];
    double *col = out + j * m;
    // A single order is never refused (high_order_at takes its own path).
    if (m > 1 && low < m && xj >= kRelPrec && xj < refuse_below) {
      const Path path = choose_path(xj, k0, q);
      if (!path.series && path.shift > kNmax) return Status::nmax;
    }
    if (xj < 0) return Status::negative_x;
    if (low > 0) {
      const Status s = dpsifn(xj, static_cast<int>(k0), static_cast<int>(low), w, false);
      if (s != Status::ok) return s;
      if (k0 == 0) w[0] = -digamma_at(xj);  // the same value as digamma()
      unscale(f, low, w, col);
    }
    for (index_t i0 = low; i0 < m; i0 += kChunkWork) {
      if (long_run && i0 > low && stop()) return Status::cancelled;
      const index_t i1 = std::min(m, i0 + kChunkWork);
      for (index_t i = i0; i < i1; ++i) col[i] = high_order_at(k0 + i, xj);
    }
  }
  return Status::ok;
}

}  // namespace detail

// The scratch that polygamma takes from its allocator for m orders at p
// points split by `split`, in bytes (one request, a few tens of KiB per
// thread at most: orders from detail::kHighOrder on need none).
inline std::uint64_t polygamma_scratch_bytes(index_t m, index_t p = 1, const Plan &split = Plan()) {
  const std::uint64_t rows = static_cast<std::uint64_t>(detail::factor_rows(m));
  const std::uint64_t blocks = static_cast<std::uint64_t>(std::max<index_t>(1, blocks_of(p, split)));
  return rows * (sizeof(detail::Factor) + blocks * sizeof(long double));
}

inline Status polygamma(index_t k0, index_t m, const double *x, index_t p, double *out, Allocator &alloc,
                        const Plan &split) {
  if (m <= 0 || p <= 0) return Status::ok;
  if (k0 < 0 || m - 1 > INT32_MAX - k0) return Status::invalid_order;
  if (m == 1 && k0 == 0) return digamma(x, p, out, split);
  if (m == 1 && k0 == 1)
    return dynamic_for(p, split, chunk_points(1), [=](index_t b, index_t e, index_t) {
      return detail::each_point(
          x + b, e - b, out + b, [](double v) { return detail::trigamma_at(v); },
          [](const double *v, double *y) { detail::trigamma_pair(v, y); },
          [](const double *v, double *y) { detail::trigamma_pieces_pair(v, y); });
    });
  if (k0 + m - 1 <= detail::kSingleTop && m <= detail::kShortRun) {
    // Each row alone: fitted digamma and trigamma, single_order.h for the
    // others.  No run with a top order up to 40 shifts by more than 28,
    // so none is refused.
    detail::SingleOrder orders[detail::kShortRun];
    for (index_t i = 0; i < m; ++i) {
      if (k0 + i >= 2) orders[i] = detail::single_order(static_cast<int>(k0 + i));
    }
    const detail::SingleOrder *row = orders;
    return dynamic_for(p, split, chunk_points(m), [=](index_t b, index_t e, index_t) {
      for (index_t j = b; j < e; ++j) {
        const double xj = x[j];
        if (xj < 0) return Status::negative_x;
        for (index_t i = 0; i < m; ++i) {
          const index_t k = k0 + i;
          out[j * m + i] = k == 0 ? detail::digamma_at(xj)
                                  : (k == 1 ? detail::trigamma_at(xj) : detail::single_order_at(row[i], xj));
        }
      }
      return Status::ok;
    });
  }
  // Taken here, on the calling thread: alloc need not be thread-safe.
  Scratch<unsigned char> scratch(alloc);
  if (!scratch.resize(static_cast<std::size_t>(polygamma_scratch_bytes(m, p, split))))
    return Status::no_memory;
  // The scaled values of one point stay in long double until they are
  // multiplied by k!: at high orders W(k, x) lies below the double range
  // where psi^(k)(x) itself does not.
  const index_t rows = detail::factor_rows(m);
  detail::Factor *f = reinterpret_cast<detail::Factor *>(scratch.get());
  long double *w = reinterpret_cast<long double *>(f + rows);
  const index_t low = k0 < detail::kHighOrder ? std::min<index_t>(m, detail::kHighOrder - k0) : 0;
  if (low > 0) detail::unscale_factors(k0, low, f);  // k0 < kHighOrder: a bounded loop
  const Status s = dynamic_for(p, split, chunk_points(m), [=](index_t b, index_t e, index_t slot) {
    return detail::polygamma_points(k0, m, low, f, w + slot * rows, x, b, e, out, Stop{split.cancel, slot == 0});
  });
  return s;
}

inline Status polygamma(index_t k0, index_t m, const double *x, index_t p, double *out,
                        Allocator &alloc = heap_allocator(), int threads = 1) {
  return polygamma(k0, m, x, p, out, alloc, plan(threads, m));
}

}  // namespace psi
}  // namespace vxmex

#endif
