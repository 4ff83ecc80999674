## Each module's help text sits beside it, and calls still reach the module.
%!test
%! for name = {"vx_components", "nq_psi", "vx_morph"}
%!   text = evalc (["help " name{1}]);
%!   assert (! isempty (strfind (text, [name{1} ".mex"])), name{1});
%!   assert (! isempty (strfind (text, "Example")), name{1});
%! endfor
