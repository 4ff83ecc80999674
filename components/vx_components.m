% VX_COMPONENTS  Connected components of a 2-D or 3-D image.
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
%     [L, NUM] = vx_components (double (BW), 26);   % BW = img > 0.5, uint8 ...
%
%   Threads: a large image is labelled in slabs of planes (of rows in 2-D)
%   on as many threads as the CPUs the process may run on, or as the
%   environment variable VXMEX_NUM_THREADS when it holds a positive integer
%   (any other value is ignored); setenv ("VXMEX_NUM_THREADS", "1") keeps
%   one thread.  L and NUM are the same for every count.
%
%   Example:
%     BW = [1 1 0 0; 0 0 0 1; 1 0 1 1];
%     [L, NUM] = vx_components (BW, 6)
%     % L = [1 1 0 0; 0 0 0 3; 2 0 3 3], NUM = 3
%
%   See also bwlabeln, bwconncomp, vx_morph.
