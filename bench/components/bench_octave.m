% Octave side of the labelling benchmark: vx_components against the image
% package's bwlabeln on the same images.
% Usage: octave-cli bench_octave.m MODULE_DIR FLOOR_DIR CASE...  (the run gives one CASE per process)
% where each CASE is FILE:NX:NY:NZ:CONN:PEERCONN:REPS and FLOOR_DIR holds
% vx_components_floor.mex.  Prints per case:
%   octave <file> <conn> <ours> <bwlabeln> <floor> <ours NUM> <bwlabeln NUM>
% (times in ns/voxel).
args = argv ();
addpath (args{1});
addpath (args{2});
pkg load image
for i = 3:numel (args)
  f = strsplit (args{i}, ":");
  dims = cellfun (@str2double, f(2:4));
  conn = str2double (f{5});  peer = str2double (f{6});  reps = str2double (f{7});
  fid = fopen (f{1}, "r");
  raw = fread (fid, Inf, "uint8=>uint8");
  fclose (fid);
  if (dims(3) == 1)
    dims = dims(1:2);
  endif
  BW = logical (reshape (raw, dims));
  D = double (BW);
  clear raw
  n = numel (BW);
  [L, num] = vx_components (D, conn);  % load the module once
  clear L
  [L, num] = vx_components_floor (D, conn);
  clear L
  ours = zeros (reps, 1);  theirs = zeros (reps, 1);  floor_t = zeros (reps, 1);
  for r = 1:reps
    t = tic;  [L, num] = vx_components (D, conn);  ours(r) = toc (t);
    clear L
    t = tic;  [R, m] = bwlabeln (BW, peer);  theirs(r) = toc (t);
    clear R
    t = tic;  [F, k] = vx_components_floor (D, conn);  floor_t(r) = toc (t);
    clear F
  endfor
  printf ("octave %s %d %.3f %.3f %.3f %d %d\n", f{1}, conn, median (ours) / n * 1e9,
          median (theirs) / n * 1e9, median (floor_t) / n * 1e9, num, m);
  fflush (stdout);
  clear BW D
endfor
