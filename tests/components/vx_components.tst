## vx_components in Octave: main paths and messages.

%!test
%! [L, NUM] = vx_components ([0 1; 1 0], 6);
%! assert (L, [0 2; 1 0]);
%! assert (NUM, 2);
%! [L, NUM] = vx_components ([0 1; 1 0], 26);
%! assert (L, [0 1; 1 0]);
%! assert (NUM, 1);

%!test
%! BW = [1 1 0 0; 0 0 0 1; 1 0 1 1];
%! [L, NUM] = vx_components (BW, 6);
%! assert (L, [1 1 0 0; 0 0 0 3; 2 0 3 3]);
%! assert (NUM, 3);
%! assert (class (L), "double");

## 5x2 image: line 1 at rows 1, 3, 5; line 2 at rows 2, 4, 5.
%!test
%! BW = [1 0; 0 1; 1 0; 0 1; 1 1];
%! [L, NUM] = vx_components (BW, 6);
%! assert (L, [1 0; 0 4; 2 0; 0 3; 3 3]);
%! assert (NUM, 4);

## 3-D pairs in a 2x2x2 volume.
%!test
%! BW = zeros (2, 2, 2); BW(1,1,1) = 1; BW(2,1,2) = 1;
%! [L, NUM] = vx_components (BW, 6);   assert (NUM, 2);
%! [L, NUM] = vx_components (BW, 18);  assert (NUM, 1);
%! BW = zeros (2, 2, 2); BW(1,1,1) = 1; BW(2,2,2) = 1;
%! [L, NUM] = vx_components (BW, 18);  assert (NUM, 2);
%! [L, NUM] = vx_components (BW, 26);  assert (NUM, 1);
%! assert (size (L), [2 2 2]);

## Against the image package's bwlabeln.
%!test
%! pkg load image
%! rand ("seed", 7);
%! BW = rand (30, 20, 10) > 0.6;
%! for c = [6 18 26]
%!   [L, NUM] = vx_components (double (BW), c);
%!   [R, M] = bwlabeln (BW, c);
%!   assert (NUM, M);
%!   ## Same partition: each of our labels maps to exactly one of theirs.
%!   pairs = unique ([L(BW) R(BW)], "rows");
%!   assert (rows (pairs), NUM);
%!   assert (numel (unique (pairs(:,2))), NUM);
%! endfor

## Empty, all-zero, all-nonzero, NaN and -0, CONN read with + 0.1.
%!test
%! [L, NUM] = vx_components (zeros (0, 5), 6);  assert (size (L), [0 5]);  assert (NUM, 0);
%! [L, NUM] = vx_components (zeros (3, 3, 0), 26);  assert (size (L), [3 3 0]);  assert (NUM, 0);
%! [L, NUM] = vx_components (-zeros (4, 4), 18);  assert (L, zeros (4, 4));  assert (NUM, 0);
%! [L, NUM] = vx_components (NaN (3, 4, 2), 6);  assert (L, ones (3, 4, 2));  assert (NUM, 1);
%! [L, NUM] = vx_components ([NaN -0 Inf], 5.9);  assert (L, [1 0 2]);  assert (NUM, 2);
%! [L, NUM] = vx_components ([1 1], 26.5);  assert (NUM, 1);

%!error <usage: \[L,NUM\]=vx_components\(BW,CONN\)> vx_components ()
%!error <vx_components: 2 input arguments required> [L, N] = vx_components (1)
%!error <vx_components: 2 input arguments required> [L, N] = vx_components (1, 6, 1)
%!error <vx_components: 2 output argument required> L = vx_components (1, 6)
%!error <vx_components: 2 output argument required> vx_components (1, 6)
%!error <vx_components: BW must be numeric, real, full and double> [L, N] = vx_components (true (2), 6)
%!error <vx_components: BW must be numeric, real, full and double> [L, N] = vx_components (single (1), 6)
%!error <vx_components: BW must be numeric, real, full and double> [L, N] = vx_components ([1i 1], 6)
%!error <vx_components: BW must be numeric, real, full and double> [L, N] = vx_components (sparse (1), 6)
%!error <vx_components: BW must be 2 or 3-dimensional> [L, N] = vx_components (ones (2, 2, 2, 2), 6)
%!error <vx_components: CONN must be numeric, real, full and double> [L, N] = vx_components (1, int8 (6))
%!error <vx_components: CONN must be numeric, real, full and double> [L, N] = vx_components (1, "6")
%!error <vx_components: CONN must be 6, 18 or 26> [L, N] = vx_components (1, 5.85)
%!error <vx_components: CONN must be 6, 18 or 26> [L, N] = vx_components (1, 6.9)
%!error <vx_components: CONN must be 6, 18 or 26> [L, N] = vx_components (1, NaN)
%!error <vx_components: CONN must be 6, 18 or 26> [L, N] = vx_components (1, Inf)
%!error <vx_components: CONN must be 6, 18 or 26> [L, N] = vx_components (1, [6 6])

## The thread count: documented, and the same L and NUM for any setting.
%!test
%! assert (! isempty (strfind (evalc ("help vx_components"), "VXMEX_NUM_THREADS")));
%! rand ("seed", 3);
%! bw = double (rand (70, 60, 50) > 0.7);
%! old = getenv ("VXMEX_NUM_THREADS");
%! unwind_protect
%!   setenv ("VXMEX_NUM_THREADS", "1");
%!   [l1, n1] = vx_components (bw, 26);
%!   for count = {"3", "8", "-4"}
%!     setenv ("VXMEX_NUM_THREADS", count{1});
%!     [l, n] = vx_components (bw, 26);
%!     assert (isequal (l, l1) && n == n1, count{1});
%!   endfor
%! unwind_protect_cleanup
%!   setenv ("VXMEX_NUM_THREADS", old);
%! end_unwind_protect
