% Octave's psi and nq_psi (the Octave module) on a raw float64 file.
% Usage: octave-cli octave_bench.m MODULE_DIR FILE REPS
args = argv ();
addpath (args{1});
fid = fopen (args{2}, "r"); x = fread (fid, Inf, "double", 0, "ieee-le")'; fclose (fid);
reps = str2double (args{3});
function t = median_ns (f, reps, n)
  t = zeros (1, reps);
  f ();  # warm-up: the first large result of a process costs more to map
  for r = 1:reps
    t0 = tic (); f (); t(r) = toc (t0) * 1e9 / n;
  endfor
  t = median (t);
endfunction
n = numel (x);
printf ("octave_digamma %.2f\n", median_ns (@() psi (x), reps, n));
printf ("octave_trigamma %.2f\n", median_ns (@() psi (1, x), reps, n));
printf ("octave_orders0to3 %.2f\n", median_ns (@() [psi(x); psi(1, x); psi(2, x); psi(3, x)], reps, n));
printf ("octave_order10 %.2f\n", median_ns (@() psi (10, x), reps, n));
printf ("octmex_digamma %.2f\n", median_ns (@() nq_psi (x), reps, n));
printf ("octmex_trigamma %.2f\n", median_ns (@() nq_psi (1, x), reps, n));
printf ("octmex_orders0to3 %.2f\n", median_ns (@() nq_psi (0:3, x), reps, n));
printf ("octmex_order10 %.2f\n", median_ns (@() nq_psi (10, x), reps, n));
