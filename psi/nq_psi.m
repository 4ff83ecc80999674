%NQ_PSI  Psi (digamma) and polygamma functions.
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
%   numel(K)-1.
%
%   Special values: psi(0) = -Inf and psi(Inf) = Inf; every order k >= 1
%   gives (-1)^(k+1) Inf at 0 and also at Inf; NaN gives NaN.  Values
%   beyond the double range come out as Inf or -Inf by the sign of the
%   order.  A long run of
%   orders at a small point can exceed the method's shift limit, reported
%   as "Internal error (NMAX)" (for example NQ_PSI(0:216, 0.5)).
%
%   The values are accurate to a few units in the last place, except next
%   to the root of psi at 1.4616..., where the error is about 3e-16
%   absolute.  Orders above 170 are finite wherever the value lies in the
%   double range and the scaled value psi^(k)(x)/k! lies in the extended
%   (80-bit) range.
%
%   Example:
%      nq_psi([0.5 1 2])        % -1.9635  -0.5772   0.4228
%      nq_psi(0:2, [1 2])       % rows: psi, psi', psi'' at 1 and 2
%
%   See also PSI, GAMMA, GAMMALN.
