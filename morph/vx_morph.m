% Weighted dilation or erosion of a 2-D or 3-D image.
%
%   IMA = VX_MORPH(IMA, KERNEL, FUNCTION) replaces every voxel of the real
%   double image IMA by the maximum (FUNCTION 'dilate') or the minimum
%   (FUNCTION 'erode') of its own value and of KERNEL(l,m,n) times the
%   neighbour that element lies over.  KERNEL is a real double array with
%   as many dimensions as IMA; its element floor(size(KERNEL)/2) + 1 lies
%   over the voxel, and it is applied as stored (correlation, no mirroring).
%   Elements with weight 0 take no part; neighbours outside the image are
%   left out (no padding).  Weights other than 1, negative weights included,
%   multiply the neighbour.  FUNCTION must be exactly 'dilate' or 'erode'.
%
%   The result is the fold of the voxel's own value and then the products
%   in kernel order (first subscript outermost, third innermost) with the
%   step o = p unless o > p (dilation) or o = p if o > p (erosion).  So a
%   NaN product wins a dilation step and is passed over by erosion, and on
%   equal values dilation takes the product (the sign of a zero result).
%
%   IMA and KERNEL must be double: logical, integer and single arrays are
%   refused, so convert them first, for example
%     BW = rand(50) > 0.9;                           % logical (or uint8 ...)
%     d = vx_morph(double(BW), ones(3), 'dilate');   % size(d) = [50 50]
%
%   Threads: a large image is shared among threads, in blocks of planes
%   (of rows in 2-D or for few planes), as many as the CPUs the process may
%   run on, or the environment variable VXMEX_NUM_THREADS when it holds a
%   positive integer (any other value is ignored); setenv("VXMEX_NUM_THREADS",
%   "1") keeps one thread.  Small images run on one thread.  The result is
%   the same for every count.
%   Ctrl-C stops a long call within milliseconds (in the 64-bit builds).
%
%   Example:
%     bw = zeros(9); bw(5,5) = 1;
%     d = vx_morph(bw, ones(3), 'dilate');   % a 3x3 square: d(4:6,4:6) = ones(3)
%     e = vx_morph(d, ones(3), 'erode');     % back to the single voxel: e = bw
%     w = vx_morph([0 4 0 1], [0.5 1 0.5], 'dilate')   % w = [2 4 2 1]
%
%   See also VX_COMPONENTS, IMDILATE, IMERODE.

%!assert (vx_morph ([0 4 0 1], [0.5 1 0.5], "dilate"), [2 4 2 1])
%!assert (vx_morph ([3 4 0 1], [0.5 1 0.5], "erode"), [2 0 0 0])
%!assert (vx_morph (magic (4), zeros (0, 3), "dilate"), magic (4))

## A single voxel grows into the kernel's shape and erodes back.
%!test
%! bw = zeros (9, 9, 9);
%! bw(5,5,5) = 1;
%! d = vx_morph (bw, ones (3, 3, 3), "dilate");
%! assert (find (d), find (convn (bw, ones (3, 3, 3), "same")));
%! assert (vx_morph (d, ones (3, 3, 3), "erode"), bw);

## A NaN product wins a dilation step and is passed over by erosion; a
## later product steps over it again.
%!test
%! assert (vx_morph ([1 NaN 1], [1 1 1], "dilate"), [NaN 1 1]);
%! assert (vx_morph ([1 NaN 1], [1 1 1], "erode"), [1 NaN 1]);

%!error <function must have value 'dilate' or 'erode'> r = vx_morph (1, 1, "Dilate")
%!error <function should be a string> r = vx_morph (1, 1, 1)
%!error <ima and kernel must have same dimensionality> r = vx_morph (ones (2, 2, 2), ones (3), "erode")
%!error <ima must be numeric, real, full and double> r = vx_morph (true (2), ones (3), "erode")
%!error <1 output argument required> vx_morph (1, 1, "erode")
