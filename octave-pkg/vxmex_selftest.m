## VXMEX_SELFTEST  Short self-test of the installed vxmex modules.
##   vxmex_selftest runs the tests of this file, the ones that
##   "pkg test vxmex" runs, and prints how many passed.
##   OK = vxmex_selftest also returns true when all of them pass.
##
##   See also: vx_components, nq_psi, vx_morph.
function ok = vxmex_selftest ()
  [n, nmax] = test ("vxmex_selftest", "quiet", stdout);
  printf ("vxmex: %d of %d self-tests passed\n", n, nmax);
  if (nargout > 0)
    ok = nmax > 0 && n == nmax;
  endif
endfunction

## Each name runs its compiled module, not the help text beside it.
%!test
%! for name = {"vx_components", "nq_psi", "vx_morph"}
%!   [~, ~, ext] = fileparts (which (name{1}));
%!   assert (ext, ".mex", name{1});
%! endfor

%!test
%! [L, n] = vx_components ([1 0; 0 1], 6);
%! assert ({L, n}, {[1 0; 0 2], 2});
%! [L, n] = vx_components ([1 0; 0 1], 26);
%! assert ({L, n}, {[1 0; 0 1], 1});
%! corners = cat (3, [1 0; 0 0], [0 0; 0 1]);
%! [L, n] = vx_components (corners, 18);
%! assert ({L, n}, {cat(3, [1 0; 0 0], [0 0; 0 2]), 2});
%! [L, n] = vx_components (corners, 26);
%! assert ({L, n}, {corners, 1});
%!error <^vx_components: CONN must be 6, 18 or 26$> [L, n] = vx_components (1, 5)

%!assert (nq_psi ([0.5 1 2]), [-1.9635100260214235 -0.5772156649015329 0.42278433509846713], -4 * eps)
%!assert (nq_psi (0:1, [1 2]), [-0.5772156649015329 0.42278433509846713; pi^2/6 pi^2/6-1], -4 * eps)
%!error <^nq_psi: X must be nonnegative\.$> nq_psi (-1)

%!assert (vx_morph ([0 4 0 1], [0.5 1 0.5], "dilate"), [2 4 2 1])
%!assert (vx_morph ([3 4 0 1], [0.5 1 0.5], "erode"), [2 0 0 0])
%!error <^vx_morph: ima must be 2 or 3-dimensional$> r = vx_morph (zeros (2, 2, 2, 2), 1, "dilate")
