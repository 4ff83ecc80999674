## The build script builds every module with Octave's own mex into a
## folder of the caller's choice, and the results work.
%!test
%! out = tempname ();
%! unwind_protect
%!   build_vxmex (out);
%!   for name = {"vx_components", "nq_psi", "vx_morph"}
%!     assert (exist (fullfile (out, [name{1} ".mex"]), "file"), 3);  # 3: a MEX file
%!   endfor
%!   here = pwd ();
%!   cd (out);
%!   unwind_protect
%!     [L, n] = vx_components ([1 0 1], 6);
%!     assert (L, [1 0 2]);
%!     assert (n, 2);
%!     assert (nq_psi (1), -0.5772156649015329, 4 * eps);
%!     assert (vx_morph ([1 2 3], [1 1 1], "dilate"), [2 3 3]);
%!   unwind_protect_cleanup
%!     cd (here);
%!   end_unwind_protect
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   if exist (out, "dir")
%!     rmdir (out, "s");
%!   endif
%! end_unwind_protect
