## Octave names the function before a module's error text; a message that
## already begins with the module's name shows that name once.
%!error <^vx_components: BW must be numeric, real, full and double$> [L, N] = vx_components (true (2), 6)
%!error <^vx_morph: ima must be numeric, real, full and double$> r = vx_morph (single (1), 1, "dilate")
## Texts without the prefix get Octave's, as every MEX function does.
%!error <^nq_psi: X must be nonnegative\.$> nq_psi (-1)
%!error <^vx_morph: usage: ima = vx_morph\(ima,kernel,function\)$> vx_morph ()
