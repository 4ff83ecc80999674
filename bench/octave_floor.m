## The Octave floor of a module: one call on a 4096x4096 double array
## against Octave's own y = x + 1 on the same array, in the same process,
## taking turns; prints the medians in ns per pixel and their ratio.
## CASE is one of
##   morph       vx_morph (x, ones (3, 3), "dilate"), x uniform on (0,1)
##   components  [L, NUM] = vx_components (x, 26), x a blob image: Gaussian-
##               smoothed noise (sigma 3), foreground above its 70th percentile
##   psi         nq_psi (x), x uniform on (0,1)
## Usage: octave-cli octave_floor.m MODULE_DIR CASE RUNS
args = argv ();
addpath (args{1});
what = args{2};
runs = str2double (args{3});
n = 4096;
rand ("state", 20261222);
randn ("state", 20261222);

function L = label26 (x)
  [L, num] = vx_components (x, 26);
endfunction

switch (what)
  case "morph"
    x = rand (n);
    f = @() vx_morph (x, ones (3, 3), "dilate");
    call = "vx_morph (x, ones (3, 3), 'dilate'), x uniform on (0,1)";
    target = 1.3;
  case "components"
    g = exp (-(-9:9) .^ 2 / 18);
    smooth = conv2 (g / sum (g), g' / sum (g), randn (n), "same");
    s = sort (smooth(:));
    x = double (smooth > s(round (0.7 * numel (s))));
    clear g smooth s
    f = @() label26 (x);
    call = "vx_components (x, 26), x a blob image (30 % foreground)";
    target = 1.5;
  case "psi"
    x = rand (n);
    f = @() nq_psi (x);
    call = "nq_psi (x), x uniform on (0,1)";
    target = 2;
  otherwise
    error ("octave_floor: unknown case %s", what);
endswitch

floor_f = @() x + 1;
ours = theirs = zeros (1, runs);
y = f ();  clear y  # warm-up: load the module, map the first results
y = floor_f ();  clear y
for r = 1:runs
  t = tic;  y = f ();  ours(r) = toc (t);  clear y
  t = tic;  y = floor_f ();  theirs(r) = toc (t);  clear y
endfor
ours = median (ours) / numel (x) * 1e9;
theirs = median (theirs) / numel (x) * 1e9;
printf ("Octave floor: %s\n", call);
printf ("against y = x + 1 on the same %dx%d double array, one Octave process, default threads;\n", n, n);
printf ("median ns per pixel of %d turns; ratio = module / x + 1\n", runs);
printf ("%8s %8s %8s %8s\n", "module", "x + 1", "ratio", "target");
printf ("%8.2f %8.2f %7.2fx %6s%.1fx\n", ours, theirs, ours / theirs, "<= ", target);
