// vxmex::psi: the psi (digamma) function and the polygamma functions.
//
//   Status digamma(x, n, out, opt = Options())
//       out[i] = psi(x[i]) for i < n.
//   Status polygamma(k0, m, x, p, out, opt = Options())
//       out[i + j*m] = psi^(k0+i)(x[j]) for i < m, j < p: the m consecutive
//       orders k0 ... k0+m-1 of one point are contiguous.
//
// Both are templates over the element type, double or float.  Floats are
// converted to double a few hundred points at a time (on the stack, or for
// runs of more than 512 orders in one column of scratch per thread), so
// the float results are the double results at the same points rounded to
// float; no copy of the whole array is made.
//
// Options: up to opt.threads threads (0: thread_count()) share the points
// out in chunks (kernel/threads.h, dynamic_for), small inputs on the
// calling thread alone; the values are the same bits for every thread
// count.  Scratch comes from opt.allocator, on the calling thread: runs of
// more than four orders, or reaching beyond order 40, take a few long
// doubles per order below 512 and per thread (one request), float runs of
// more than 512 orders a column of doubles per thread (another); digamma,
// trigamma and the other runs take none.
// opt.cancel is polled between chunks (Status::cancelled; out is then
// unspecified).
//
// Points must be >= 0 (NaN allowed).  psi(0) = -Inf, psi(+Inf) = +Inf;
// every order k >= 1 gives (-1)^(k+1) Inf at 0 and a zero of that sign at
// +Inf.
//
// Refusals.  The arguments are checked first, in this order, and a
// refused one leaves everything as it was:
//   Status::bad_extents    n, m or p negative, or m*p (or its bytes)
//                          beyond what a pointer can address;
//   Status::null_pointer   x null with points, or out null with values to
//                          write;
//   Status::overlap        out and x share memory, except out == x with
//                          one value per point (digamma, polygamma with
//                          m == 1), which computes in place;
//   Status::invalid_order  k0 < 0 or a last order beyond 2^31 - 1 (not
//                          examined when m or p is 0).
// Then, before any point is computed, Status::no_memory when opt.allocator
// refuses the scratch; and at the points, Status::negative_x (a point below
// zero) and Status::nmax (the method's shift limit exceeded by a run of two
// or more orders: a long run at a small point; a single order is never
// refused), that of the first refused point in storage order.  After a
// refusal at a point the values in out are unspecified, except in place,
// where the points are checked before any is overwritten, so that x is
// left as it was.  Everything taken from the allocator has been given
// back.
#ifndef VXMEX_PSI_PSI_H
#define VXMEX_PSI_PSI_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "../kernel/allocator.h"
#include "../kernel/cancel.h"
#include "../kernel/options.h"
#include "../kernel/scratch.h"
#include "../kernel/status.h"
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

// one() at every point, with far() and near() FarGroup and NearGroup
// points at a time on the asymptotic path and in the fitted pieces
// (0 < x < 10).  Points go by chunks: first listed without branches as
// asymptotic or not, then each list is evaluated in a loop of its own, so
// that the choice between the paths is not a branch to mispredict when the
// data mix them.  Groups and one() give the same bits, so the grouping
// changes no result.
template <int FarGroup, int NearGroup, class One, class Far, class Near>
Status each_point(const double *x, index_t n, double *out, One one, Far far, Near near) {
  constexpr int kChunk = 256;
  int far_at[kChunk], near_at[kChunk];
  auto in_pieces = [](double v) { return (v > 0) & (v < kAsymptoticFrom); };
  for (index_t b = 0; b < n; b += kChunk) {
    const int c = static_cast<int>(std::min<index_t>(kChunk, n - b));
    const double *xb = x + b;
    double *ob = out + b;
    int nf = 0, nn = 0, i = 0;
    bool negative = false;
#if defined(__SSE2__)
    // Two points a step: their far mask m (bit k for point i + k), and both
    // lists written two entries ahead, the first entry the lower point of
    // the list's own (an entry past the list's count is overwritten later).
    const __m128d from = _mm_set1_pd(kAsymptoticFrom), most = _mm_set1_pd(DBL_MAX), zero = _mm_setzero_pd();
    __m128d below = zero;
    for (; i + 1 < c; i += 2) {
      const __m128d v = _mm_loadu_pd(xb + i);
      const int m = _mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(v, from), _mm_cmple_pd(v, most)));
      below = _mm_or_pd(below, _mm_cmplt_pd(v, zero));
      const int k = m ^ 3;
      far_at[nf] = i + (m == 2);
      far_at[nf + 1] = i + 1;
      nf += (m & 1) + (m >> 1);
      near_at[nn] = i + (k == 2);
      near_at[nn + 1] = i + 1;
      nn += (k & 1) + (k >> 1);
    }
    negative = _mm_movemask_pd(below) != 0;
#endif
    for (; i < c; ++i) {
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
    // The near list also holds 0, +Inf and NaN (rare): a group with one
    // of them goes to one().
    auto groups = [&](auto size, const int *at, int count, auto group, auto fits) {
      constexpr int g = decltype(size)::value;
      constexpr std::size_t slots = g;
      int j = 0;
      for (; j + g <= count; j += g) {
        double v[slots];
        int all = 1;
        for (int k = 0; k < g; ++k) {
          v[k] = xb[at[j + k]];
          all &= int(fits(v[k]));  // & keeps every test and no branch between them
        }
        if (all) {
          double y[slots];
          group(v, y);
          for (int k = 0; k < g; ++k) ob[at[j + k]] = y[k];
        } else {
          for (int k = 0; k < g; ++k) ob[at[j + k]] = one(v[k]);
        }
      }
      for (; j < count; ++j) ob[at[j]] = one(xb[at[j]]);
    };
    groups(std::integral_constant<int, FarGroup>(), far_at, nf, far, [](double) { return true; });
    groups(std::integral_constant<int, NearGroup>(), near_at, nn, near, in_pieces);
  }
  return Status::ok;
}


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

// Float points go through double in groups of kGroup values (points times
// orders) on the stack; a run of more orders takes one point at a time in
// a column of m doubles per worker.
constexpr index_t kGroup = 512;

inline double widen(double v) { return v; }
inline double widen(float v) { return static_cast<double>(v); }
inline void narrow(double v, double *to) { *to = v; }
inline void narrow(double v, float *to) { *to = static_cast<float>(v); }

// Runs points(x, count, out, slot), which computes the m values of each of
// count double points, over the p points of x by chunks among the
// workers.  Doubles go straight through; floats through groups of doubles,
// with `columns` (m doubles per worker) where m > kGroup.
template <class T, class Points>
Status each_chunk(const T *x, index_t p, index_t m, T *out, const Plan &split, double *columns,
                  const Points &points) {
  if constexpr (std::is_same<T, double>::value) {
    (void)columns;
    return dynamic_for(p, split, chunk_points(m), [&](index_t b, index_t e, index_t slot) {
      return points(x + b, e - b, out + b * m, slot);
    });
  } else {
    const index_t group = std::max<index_t>(1, kGroup / m);
    return dynamic_for(p, split, chunk_points(m), [&](index_t b, index_t e, index_t slot) {
      double xs[kGroup], stack[kGroup];
      double *ys = m > kGroup ? columns + slot * m : stack;
      for (index_t g = b; g < e; g += group) {
        const index_t c = std::min(group, e - g);
        for (index_t j = 0; j < c; ++j) xs[j] = widen(x[g + j]);
        const Status s = points(xs, c, ys, slot);
        if (s != Status::ok) return s;
        T *o = out + g * m;
        for (index_t i = 0; i < c * m; ++i) narrow(ys[i], o + i);
      }
      return Status::ok;
    });
  }
}

// Lambdas, not the functions themselves: those would be passed as
// pointers and called indirectly at every point.
inline Status digamma_points(const double *x, index_t n, double *out, index_t) {
  return each_point<4, 4>(
      x, n, out, [](double v) { return digamma_at(v); },
      [](const double *v, double *y) {
        digamma_pair(v, y);
        digamma_pair(v + 2, y + 2);
      },
      [](const double *v, double *y) { digamma_pieces_quad(v, y); });
}

inline Status trigamma_points(const double *x, index_t n, double *out, index_t) {
  return each_point<2, 2>(
      x, n, out, [](double v) { return trigamma_at(v); }, [](const double *v, double *y) { trigamma_pair(v, y); },
      [](const double *v, double *y) { trigamma_pieces_pair(v, y); });
}

// Orders k0 .. k0+m-1 at the n points of x into the columns of out; f
// holds the unscaling factors of the low orders (the first `low`), w room
// for `low` scaled values.  Long runs, whose chunks of (at least) 64
// points hold more than kChunkWork values, check stop before every point
// and between blocks of kChunkWork orders of the high ones.
inline Status polygamma_points(index_t k0, index_t m, index_t low, const Factor *f, long double *w,
                               const double *x, index_t n, double *out, Stop stop = {}) {
  // Orders below kHighOrder come from dpsifn and unscale, the others one
  // by one from high_order_at; the refusals are those of the whole run.
  const index_t q = k0 + (m - 1);  // (k0 + m can overflow a 32-bit index_t)
  // The shift exceeds kNmax only below this point (shift_point is whole).
  const double refuse_below = shift_point(q) - kNmax;
  const bool long_run = m * 64 > kChunkWork;
  for (index_t j = 0; j < n; ++j) {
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

// Rows of factors that polygamma shares among its blocks, and long doubles
// that each block needs for itself, for m orders.
inline index_t factor_rows(index_t m) { return std::max<index_t>(0, std::min<index_t>(m, kHighOrder)); }

// The scratch that polygamma takes from its allocator for m orders at p
// points split by `split`, in bytes (one request, a few tens of KiB per
// thread at most: orders from kHighOrder on need none), for double points;
// floats take m doubles per worker more where m > kGroup.
inline std::uint64_t polygamma_scratch_bytes(index_t m, index_t p = 1, const Plan &split = Plan()) {
  const std::uint64_t rows = static_cast<std::uint64_t>(factor_rows(m));
  const std::uint64_t blocks = static_cast<std::uint64_t>(std::max<index_t>(1, blocks_of(p, split)));
  return rows * (sizeof(Factor) + blocks * sizeof(long double));
}

// The kernel behind the public entries, for checked arguments (m, p >= 0,
// k0 + m - 1 within 32 bits where m, p > 0), with the split given.
template <class T>
Status polygamma(index_t k0, index_t m, const T *x, index_t p, T *out, Allocator &alloc,
                 const Plan &split) {
  if (m <= 0 || p <= 0) return Status::ok;
  if (k0 < 0 || m - 1 > INT32_MAX - k0) return Status::invalid_order;
  // The float groups of a long run: a column of m doubles per worker.
  Scratch<double> columns(alloc);
  if (!std::is_same<T, double>::value && m > kGroup) {
    const index_t workers = std::max<index_t>(1, blocks_of(p, split));
    if (m > PTRDIFF_MAX / workers || !columns.resize(static_cast<std::size_t>(workers * m)))
      return Status::no_memory;
  }
  if (m == 1 && k0 == 0) return each_chunk(x, p, m, out, split, columns.get(), digamma_points);
  if (m == 1 && k0 == 1) return each_chunk(x, p, m, out, split, columns.get(), trigamma_points);
  if (k0 + (m - 1) <= kSingleTop && m <= kShortRun) {  // k0 + m can overflow a 32-bit index_t
    // Each row alone: fitted digamma and trigamma, single_order.h for the
    // others.  No run with a top order up to 40 shifts by more than 28,
    // so none is refused.
    SingleOrder orders[kShortRun];
    for (index_t i = 0; i < m; ++i) {
      if (k0 + i >= 2) orders[i] = single_order(static_cast<int>(k0 + i));
    }
    const SingleOrder *row = orders;
    return each_chunk(x, p, m, out, split, columns.get(), [=](const double *xs, index_t n, double *o, index_t) {
      for (index_t j = 0; j < n; ++j) {
        const double xj = xs[j];
        if (xj < 0) return Status::negative_x;
        for (index_t i = 0; i < m; ++i) {
          const index_t k = k0 + i;
          o[j * m + i] = k == 0 ? digamma_at(xj) : (k == 1 ? trigamma_at(xj) : single_order_at(row[i], xj));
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
  const index_t rows = factor_rows(m);
  Factor *f = reinterpret_cast<Factor *>(scratch.get());
  long double *w = reinterpret_cast<long double *>(f + rows);
  const index_t low = k0 < kHighOrder ? std::min<index_t>(m, kHighOrder - k0) : 0;
  if (low > 0) unscale_factors(k0, low, f);  // k0 < kHighOrder: a bounded loop
  Cancel *const cancel = split.cancel;
  return each_chunk(x, p, m, out, split, columns.get(), [=](const double *xs, index_t n, double *o, index_t slot) {
    return polygamma_points(k0, m, low, f, w + slot * rows, xs, n, o, Stop{cancel, slot == 0});
  });
}

template <class T>
Status digamma(const T *x, index_t n, T *out, const Plan &split) {
  return polygamma(0, 1, x, n, out, heap_allocator(), split);
}

// The first refusal that order k alone meets among the p points of x, as
// the kernel would meet it: a negative point, or (on the dpsifn path of the
// orders kSingleTop < k < kHighOrder) a shift beyond kNmax.
template <class T>
Status first_refusal(index_t k, const T *x, index_t p) {
  const bool shifts = k > kSingleTop && k < kHighOrder;
  const double refuse_below = shift_point(k) - kNmax;
  for (index_t j = 0; j < p; ++j) {
    const double xj = widen(x[j]);
    if (xj < 0) return Status::negative_x;
    if (shifts && xj >= kRelPrec && xj < refuse_below) {
      const Path path = choose_path(xj, k, k);
      if (!path.series && path.shift > kNmax) return Status::nmax;
    }
  }
  return Status::ok;
}

// The checks of the public entries, in their documented order.
template <class T>
Status check(index_t k0, index_t m, const T *x, index_t p, const T *out) {
  constexpr index_t most = PTRDIFF_MAX / static_cast<index_t>(sizeof(T));
  if (m < 0 || p < 0 || p > most || (m > 0 && p > most / m)) return Status::bad_extents;
  if ((p > 0 && !x) || (m > 0 && p > 0 && !out)) return Status::null_pointer;
  const std::size_t in_bytes = static_cast<std::size_t>(p) * sizeof(T);
  const std::size_t out_bytes = static_cast<std::size_t>(m * p) * sizeof(T);
  const bool in_place = m == 1 && static_cast<const void *>(out) == static_cast<const void *>(x);
  if (!in_place && overlaps(x, in_bytes, out, out_bytes)) return Status::overlap;
  if (m == 0 || p == 0) return Status::ok;
  if (k0 < 0 || m - 1 > INT32_MAX - k0) return Status::invalid_order;
  return in_place ? first_refusal(k0, x, p) : Status::ok;
}

template <class T>
constexpr bool kElementType = std::is_same<T, double>::value || std::is_same<T, float>::value;

inline Plan plan_of(const Options &opt, index_t m) {
  Plan split = plan(threads_of(opt), m);
  split.cancel = opt.cancel;
  return split;
}

}  // namespace detail

template <class T>
Status digamma(const T *x, index_t n, T *out, const Options &opt = Options()) {
  static_assert(detail::kElementType<T>, "psi::digamma takes double or float");
  const Status s = detail::check(0, 1, x, n, out);
  if (s != Status::ok || n == 0) return s;
  return detail::polygamma(0, 1, x, n, out, allocator_of(opt), detail::plan_of(opt, 1));
}

template <class T>
Status polygamma(index_t k0, index_t m, const T *x, index_t p, T *out, const Options &opt = Options()) {
  static_assert(detail::kElementType<T>, "psi::polygamma takes double or float");
  const Status s = detail::check(k0, m, x, p, out);
  if (s != Status::ok || m == 0 || p == 0) return s;
  return detail::polygamma(k0, m, x, p, out, allocator_of(opt), detail::plan_of(opt, m));
}

}  // namespace psi
}  // namespace vxmex

#endif
