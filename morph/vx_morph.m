%VX_MORPH  Weighted dilation or erosion of a 2-D or 3-D image.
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
%     d = vx_morph(double(BW), ones(3), 'dilate');   % BW = img > 0.5, uint8 ...
%
%   Threads: a large image is shared among threads, in blocks of planes
%   (of rows in 2-D or for few planes), as many as the CPUs the process may
%   run on, or the environment variable VXMEX_NUM_THREADS when it holds a
%   positive integer (any other value is ignored); setenv("VXMEX_NUM_THREADS",
%   "1") keeps one thread.  Small images run on one thread.  The result is
%   the same for every count.
%
%   Example:
%     bw = zeros(9); bw(5,5) = 1;
%     d = vx_morph(bw, ones(3), 'dilate');   % a 3x3 square of ones
%     e = vx_morph(d, ones(3), 'erode');     % back to the single voxel
%
%   See also VX_COMPONENTS, IMDILATE, IMERODE.
