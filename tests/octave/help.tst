## Each module's help text sits beside it, and calls still reach the module.
%!test
%! for name = {"vx_components", "nq_psi", "vx_morph"}
%!   text = evalc (["help " name{1}]);
%!   assert (! isempty (strfind (text, [name{1} ".mex"])), name{1});
%!   assert (! isempty (strfind (text, "Example")), name{1});
%! endfor

## Images must be double: the help texts show the conversion, and it works.
%!test
%! BW = logical ([1 0; 0 1]);
%! assert (! isempty (strfind (evalc ("help vx_components"), "vx_components (double (BW), 26)")));
%! assert (! isempty (strfind (evalc ("help vx_morph"), "vx_morph(double(BW), ones(3), 'dilate')")));
%! [L, NUM] = vx_components (double (BW), 26);
%! assert (NUM, 1);
%! assert (vx_morph (double (BW), ones (3), "dilate"), ones (2));
%!error <BW must be numeric, real, full and double> [L, NUM] = vx_components (true (2), 26)
%!error <ima must be numeric, real, full and double> d = vx_morph (uint8 (eye (2)), ones (3), "dilate")

## lookfor shows each module's first help line, a sentence of its own
## without the function's name, and finds the module by it.
%!test
%! for name = {"nq_psi", "vx_components", "vx_morph"}
%!   first = strtrim (get_first_help_sentence (name{1}));
%!   lines = strsplit (get_help_text (name{1}), "\n");
%!   assert (first, strtrim (lines{1}), name{1});
%!   assert (first(end), ".", name{1});
%!   assert (isempty (strfind (upper (first), upper (name{1}))), name{1});
%!   [fcns, texts] = lookfor (first(1:end-1));
%!   assert (any (strcmp (fcns, name{1})), name{1});
%! endfor
