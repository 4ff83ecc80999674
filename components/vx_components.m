% Connected components of a 2-D or 3-D image.
%
%   [L, NUM] = VX_COMPONENTS (BW, CONN) labels the connected nonzero voxels
%   of the real, full, double image BW (2-D or 3-D) under connectivity CONN,
%   which is 6, 18 or 26 (a double; CONN + 0.1 is truncated, so 5.9 counts
%   as 6).  Nonzero includes NaN and Inf; 0 and -0 are background.
%
%   L is a double array of the size of BW: 0 for background and 1 ... NUM
%   for the components, numbered in the order in which a scan in storage
%   order (column-major) first meets them.  NUM is the number of components.
%
%   Voxels touch across faces (6), faces and edges (18), or faces, edges and
%   corners (26).  A 2-D image has no third dimension, so CONN 6 labels it
%   with 4-connectivity and CONN 18 and 26 both with 8-connectivity.
%
%   Both results must be requested.
%
%   BW and CONN must be double: logical, integer and single images are
%   refused, so convert them first, for example
%     BW = rand (20, 20, 20) > 0.5;                 % logical (or uint8 ...)
%     [L, NUM] = vx_components (double (BW), 26);   % size(L) = [20 20 20]
%
%   Threads: a large image is labelled in slabs of planes (of rows in 2-D)
%   on as many threads as the CPUs the process may run on, or as the
%   environment variable VXMEX_NUM_THREADS when it holds a positive integer
%   (any other value is ignored); setenv ("VXMEX_NUM_THREADS", "1") keeps
%   one thread.  L and NUM are the same for every count.
%   Ctrl-C stops a long call within milliseconds (in the 64-bit builds).
%
%   Example:
%     BW = [1 1 0 0; 0 0 0 1; 1 0 1 1];
%     [L, NUM] = vx_components (BW, 6)
%     % L = [1 1 0 0; 0 0 0 3; 2 0 3 3], NUM = 3
%     [L, NUM] = vx_components ([1 0; 0 1], 26)   % L = [1 0; 0 1], NUM = 1
%
%   See also bwlabeln, bwconncomp, vx_morph.

%!test
%! BW = [1 1 0 0; 0 0 0 1; 1 0 1 1];
%! [L, NUM] = vx_components (BW, 6);
%! assert ({L, NUM}, {[1 1 0 0; 0 0 0 3; 2 0 3 3], 3});
%! [L, NUM] = vx_components (eye (3), 6);
%! assert ({L, NUM}, {diag([1 2 3]), 3});
%! [L, NUM] = vx_components (eye (3), 26);
%! assert ({L, NUM}, {eye(3), 1});

## Corners touch under 26 only; NaN is foreground, -0 background.
%!test
%! corners = cat (3, [1 0; 0 0], [0 0; 0 NaN]);
%! [L, NUM] = vx_components (corners, 18);
%! assert ({L, NUM}, {cat(3, [1 0; 0 0], [0 0; 0 2]), 2});
%! [L, NUM] = vx_components (corners, 26);
%! assert ({L, NUM}, {cat(3, [1 0; 0 0], [0 0; 0 1]), 1});
%! [L, NUM] = vx_components ([-0 1; 0 -0], 6);
%! assert ({L, NUM}, {[0 1; 0 0], 1});
%! [L, NUM] = vx_components (zeros (3, 0), 6);
%! assert ({size(L), NUM}, {[3 0], 0});

%!error <BW must be numeric, real, full and double> [L, NUM] = vx_components (true (2), 26)
%!error <BW must be 2 or 3-dimensional> [L, NUM] = vx_components (ones (2, 2, 2, 2), 26)
%!error <CONN must be 6, 18 or 26> [L, NUM] = vx_components (1, 5.85)
%!error <2 output argument required> L = vx_components (1, 6)
%!error <2 input arguments required> [L, NUM] = vx_components (1)
