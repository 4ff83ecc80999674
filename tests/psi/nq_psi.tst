## nq_psi in Octave: messages, special values, layout, order forms, and
## agreement with Octave's own psi.

%!shared g, z3
%! g = 0.57721566490153286061;
%! z3 = 1.2020569031595942854;

## Values
%!assert (nq_psi (1), -g, 4e-16)
%!assert (nq_psi (2), 1 - g, 4e-16)
%!assert (nq_psi (0.5), -g - 2*log (2), 4e-16)
%!assert (nq_psi ([0, -0, Inf]), [-Inf, -Inf, Inf])
%!assert (isnan (nq_psi (NaN)))
%!assert (nq_psi (0:2, [1 2]), [-g, 1-g; pi^2/6, pi^2/6-1; -2*z3, 2-2*z3], -4 * eps)
%!assert (nq_psi (0:3, 0), [-Inf; Inf; -Inf; Inf])
%!test
%! y = nq_psi (0:2, Inf);
%! assert (y, [Inf; 0; 0]);
%! assert (signbit (y'), [false, false, true]);
%!assert (nq_psi (171, 10), 1.241018164457910428118e+137, -4 * eps)
%!assert (nq_psi (171:172, 1), [Inf; -Inf])
%!assert (nq_psi (3000, 900), -8.953657272068582554041e+264, -4 * eps)
%!assert (nq_psi ([2^31-2, 2^31-1], 1), [-Inf; Inf])
%!assert (nq_psi (1e7, 2e6), -Inf)
%!test
%! x = [logspace(-3, 3, 200), linspace(0.01, 30, 200)];
%! ## Octave's psi loses relative accuracy next to the root of psi.
%! assert (abs (nq_psi (x) - psi (x)) <= 1e-13 * max (abs (psi (x)), 1));
%! assert (nq_psi (1:3, x), [psi(1, x); psi(2, x); psi(3, x)], -1e-12);
%! assert (nq_psi (x), nq_psi (0, x));

## Shape and layout
%!assert (size (nq_psi (ones (2, 3, 4))), [2, 12])
%!assert (size (nq_psi ([])), [0, 0])
%!assert (size (nq_psi (zeros (0, 3))), [0, 3])
%!assert (size (nq_psi (-1, [])), [1, 0])
%!assert (size (nq_psi ([], [1 2 3])), [0, 3])
%!assert (size (nq_psi ([1 3; 2 4], 2.5)), [4, 1])
%!assert (nq_psi ([1 2], [1 2; 3 4])(:, 3), nq_psi ([1; 2], 2))
%!assert (nq_psi ([0 5 2], 2.5), nq_psi (0:2, 2.5))
%!assert (nq_psi ([0.9 1.5], 2.5), nq_psi ([0 1], 2.5))
%!assert (nq_psi (-0.5, 2.5), nq_psi (0, 2.5))
%!assert (size (nq_psi (0:215, 0.5)), [216, 1])

## Messages, in order
%!error <Not enough input arguments\.> nq_psi ()
%!error <Too many input arguments\.> nq_psi (1, 2, 3)
%!error <Argument must be real\.> nq_psi (1i)
%!error <X must be nonnegative\.> nq_psi (-1)
%!error <X must be nonnegative\.> nq_psi (-Inf)
%!error <X must be nonnegative\.> nq_psi ([1 -1 2])
%!error <Arguments must be real\.> nq_psi (1i, [])
%!error <Arguments must be real\.> nq_psi ([], 1i)
%!error <Arguments must be real\.> nq_psi (1i, single (1))
%!error <Order must be nonnegative\.> nq_psi (-1, 1)
%!error <Order must be nonnegative\.> nq_psi (NaN, 1)
%!error <Order must be nonnegative\.> nq_psi (Inf, 1)
%!error <Order must be nonnegative\.> nq_psi (-Inf, 1)
%!error <Order must be consecutive integers\.> nq_psi ([0 Inf], 1)
%!error <Order must be consecutive integers\.> nq_psi ([2 1 0], 1)
%!error <Order must be consecutive integers\.> nq_psi ([0.9 2.5], 1)
%!error <Order must be consecutive integers\.> nq_psi ([0 NaN], 1)
%!error <X must be nonnegative\.> nq_psi (0, -1)
%!error <Internal error \(NMAX\)> nq_psi (0:216, 0.5)
%!error <Internal error \(NMAX\)> nq_psi ([9999 10000], 4100)

## A single order beyond the shift limit of a run is computed: a zero of
## its sign below the double range, the value where it is a double.
%!test
%! y = nq_psi (1e4, 4100);
%! assert (y == 0 && signbit (y));
%! assert (nq_psi (6000, 2449.0848346694215), -1.1376524049361300053e-272, 2e-16 * 1.2e-272);
%! y = [nq_psi(1e6, 415000), nq_psi(2147483647, 9e8)];
%! assert (y == [0 0] & signbit (y) == [true false]);

## Arrays other than full doubles are refused
%!error <Argument must be a full double array\.> nq_psi (single (1))
%!error <Argument must be a full double array\.> nq_psi (int8 (1))
%!error <Argument must be a full double array\.> nq_psi (true)
%!error <Argument must be a full double array\.> nq_psi ('a')
%!error <Argument must be a full double array\.> nq_psi ({1})
%!error <Argument must be a full double array\.> nq_psi (struct ('a', 1))
%!error <Argument must be a full double array\.> nq_psi (sparse (1))
%!error <Arguments must be full double arrays\.> nq_psi (single (1), 1)
%!error <Arguments must be full double arrays\.> nq_psi (1, uint16 (1))
%!error <Arguments must be full double arrays\.> nq_psi (1, sparse ([1 2]))

## The thread count: documented, and the same values for any setting.
%!test
%! assert (! isempty (strfind (evalc ("help nq_psi"), "VXMEX_NUM_THREADS")));
%! x = [linspace(0, 40, 100001), Inf, NaN];
%! old = getenv ("VXMEX_NUM_THREADS");
%! unwind_protect
%!   setenv ("VXMEX_NUM_THREADS", "1");
%!   y1 = nq_psi (x);  y3 = nq_psi (0:3, x);
%!   for count = {"3", "8", "none"}
%!     setenv ("VXMEX_NUM_THREADS", count{1});
%!     assert (isequaln (nq_psi (x), y1), count{1});
%!     assert (isequaln (nq_psi (0:3, x), y3), count{1});
%!   endfor
%! unwind_protect_cleanup
%!   setenv ("VXMEX_NUM_THREADS", old);
%! end_unwind_protect
