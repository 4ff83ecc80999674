## Octave side of bench/morph/run: vx_morph.mex and the image package's
## imdilate/imerode on the same raw data, flat kernels as logical masks.
## Prints: <tool> <image> <kernel> <op> <median ns per voxel> <runs>
## Usage: octave-cli peers.m OCTAVE_MODULE_DIR DATA_DIR RUNS
args = argv ();
addpath (args{1});
dir = args{2};
runs = str2double (args{3});
pkg load image

function x = load_raw (dir, name, dims)
  fid = fopen (fullfile (dir, [name ".raw"]), "r");
  x = reshape (fread (fid, Inf, "double=>double"), dims);
  fclose (fid);
endfunction

function report (tool, img, ker, op, f, runs, n)
  t = zeros (1, runs);
  for r = 1:runs
    tic;
    y = f ();
    t(r) = toc;
    clear y;
  endfor
  printf ("%s %s %s %s %.3f %d\n", tool, img, ker, op, median (t) / n * 1e9, runs);
  fflush (stdout);
endfunction

cases = {"grey3", [256 256 256], "box3", [3 3 3];
         "blobs3", [256 256 256], "box3", [3 3 3];
         "grey3", [256 256 256], "ball7", [7 7 7];
         "blobs3", [256 256 256], "ball7", [7 7 7];
         "grey2", [4096 4096], "box5", [5 5]};
for c = 1:rows (cases)
  x = load_raw (dir, cases{c, 1}, cases{c, 2});
  k = load_raw (dir, cases{c, 3}, cases{c, 4});
  nh = logical (k);
  n = numel (x);
  report ("vx_morph.mex", cases{c, 1}, cases{c, 3}, "dilate", @() vx_morph (x, k, "dilate"), runs, n);
  report ("vx_morph.mex", cases{c, 1}, cases{c, 3}, "erode", @() vx_morph (x, k, "erode"), runs, n);
  report ("octave", cases{c, 1}, cases{c, 3}, "dilate", @() imdilate (x, nh), runs, n);
  report ("octave", cases{c, 1}, cases{c, 3}, "erode", @() imerode (x, nh), runs, n);
endfor
