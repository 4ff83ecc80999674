% Psi (digamma) and polygamma functions.
%
%   Y = NQ_PSI(X) is the psi function, the derivative of log(gamma(x)), at
%   every element of X (a real, full double array, all elements >= 0).
%   Y has the row count and the column count of X.
%
%   Y = NQ_PSI(K, X) gives the polygamma functions of the consecutive
%   orders K(1), K(1)+1, ..., K(1)+numel(K)-1 at every element of X: Y is
%   numel(K)-by-numel(X), one row per order and one column per point, so
%   Y(i,j) is the derivative of order K(1)+i-1 of psi at X(j).  The orders
%   are truncated toward zero and must be nonnegative; only the first and
%   the last element of K are read, and the last must equal the first plus
%   numel(K)-1 (at most 2^31-1).
%
%   X and K must be double arrays: convert single or integer data with
%   DOUBLE(...) first, for example NQ_PSI(double(S)).
%
%   Special values: psi(0) = -Inf and psi(Inf) = Inf; every order k >= 1
%   gives (-1)^(k+1) Inf at 0 and a zero of that sign at Inf (+0 for odd
%   k, -0 for even k); NaN gives NaN.  Values beyond the double range come
%   out as Inf or -Inf by the sign of the order, values below it as zeros
%   of that sign; every order up to 2^31-1 takes the same short time.
%
%   How many orders one call takes: the method shifts a point up by at
%   most 100 unit steps, and the shift grows with the highest order of the
%   call, so a long run of orders at a small point is refused with
%   "Internal error (NMAX)": at X = 0.5 the orders 0:215 are one call, 0:216
%   are not; at X = 1, 0:217; at X = 10, 0:239.  To compute more orders,
%   split K into blocks and make one call per block (each block's rows are
%   as accurate as a single call's):
%      x = [0.5 1 10];
%      Y = [nq_psi(0:199, x); nq_psi(200:399, x)];   % size(Y) = [400 3]
%   A single order (K a scalar) is never refused this way.
%
%   Every finite value is within 4 units in the last place of the true
%   value (of the smallest normal double where that is subnormal), psi
%   next to its root at 1.4616... included.  Single orders are within 1
%   unit wherever the value is a normal double (as measured at random
%   points, as are the rows of runs), and psi(X) is correctly rounded at
%   all but about 0.05 % of points (those whose true value lies next to
%   the midpoint of two doubles).
%
%   Threads: the points are shared among threads, as many as the CPUs the
%   process may run on, or the environment variable VXMEX_NUM_THREADS when
%   it holds a positive integer (any other value is ignored); set it to 1
%   for a single thread, e.g. setenv("VXMEX_NUM_THREADS", "1").  Small
%   arrays run on one thread.  The results are the same for every count.
%   Ctrl-C stops a long call within milliseconds (in the 64-bit builds).
%
%   Example:
%      y = nq_psi([0.5 1 2])    % y = [-1.9635 -0.5772 0.4228]
%      Y = nq_psi(0:2, [1 2])   % rows psi, psi', psi'' at 1 and 2: Y(2,1) = pi^2/6
%
%   See also PSI, GAMMA, GAMMALN.

%!assert (nq_psi ([0.5 1 2]), [-1.9635100260214235 -0.5772156649015329 0.42278433509846713], -4 * eps)
%!assert (nq_psi (zeros (2, 3)), -Inf (2, 3))
%!assert (nq_psi ([Inf NaN]), [Inf NaN])
%!assert (size (nq_psi (ones (2, 3, 4))), [2 12])

## Orders 0:2 at 1 and 2; only K's first and last elements are read.
%!test
%! want = [-0.5772156649015329, 0.42278433509846713; pi^2/6, pi^2/6-1; -2*1.2020569031595943, 2-2*1.2020569031595943];
%! assert (nq_psi (0:2, [1 2]), want, -4 * eps);
%! assert (nq_psi ([0 5 2], [1 2]), want, -4 * eps);
%! assert (size (nq_psi (0:2, [])), [3 0]);
%! assert (size (nq_psi (-1, [])), [1 0]);

%!error <X must be nonnegative\.> nq_psi (-1)
%!error <Order must be nonnegative\.> nq_psi (-1, 1)
%!error <Order must be consecutive integers\.> nq_psi ([2 1 0], 1)
%!error <Internal error \(NMAX\)> nq_psi (0:216, 0.5)
%!error <Not enough input arguments\.> nq_psi ()
%!error <Too many input arguments\.> nq_psi (1, 2, 3)
