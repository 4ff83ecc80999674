## The build script builds every module with Octave's own mex into a
## folder of the caller's choice, beside its help text, and the results
## and messages are those of the CMake build.
%!test
%! out = tempname ();
%! unwind_protect
%!   build_vxmex (out);
%!   for name = {"vx_components", "nq_psi", "vx_morph"}
%!     assert (exist (fullfile (out, [name{1} ".mex"]), "file"), 3);  # 3: a MEX file
%!     assert (exist (fullfile (out, [name{1} ".m"]), "file"), 2);    # its help text
%!   endfor
%!   here = pwd ();
%!   cd (out);
%!   unwind_protect
%!     [L, n] = vx_components ([1 0 1], 6);
%!     assert (L, [1 0 2]);
%!     assert (n, 2);
%!     assert (nq_psi (1), -0.5772156649015329, 4 * eps);
%!     assert (vx_morph ([1 2 3], [1 1 1], "dilate"), [2 3 3]);
%!     assert (! isempty (strfind (evalc ("help vx_morph"), "Example")));
%!     try
%!       r = vx_morph (single (1), 1, "dilate");
%!     catch err
%!     end_try_catch
%!     assert (err.message, "vx_morph: ima must be numeric, real, full and double");
%!   unwind_protect_cleanup
%!     cd (here);
%!   end_unwind_protect
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   if exist (out, "dir")
%!     rmdir (out, "s");
%!   endif
%! end_unwind_protect
