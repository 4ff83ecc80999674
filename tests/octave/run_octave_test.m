% Runs the %! blocks of one test file against the Octave modules.
% Usage: octave-cli run_octave_test.m MODULE_DIR TEST_FILE [SOURCE_DIR]
% SOURCE_DIR, when given, goes on the path behind the modules.
args = argv ();
if numel (args) > 2
  addpath (args{3});
end
addpath (args{1});
[n, nmax] = test (args{2}, "quiet", stdout);
printf ("%s: %d of %d passed\n", args{2}, n, nmax);
exit (n != nmax || nmax == 0);
