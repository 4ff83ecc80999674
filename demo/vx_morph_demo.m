% vx_morph: a mask, its dilation and its erosion with a disc, side by side
% in one picture (vx_morph_masks.png in outdir).
if (! exist ("outdir", "var"))
  outdir = ".";
endif
n = 120;
[x, y] = meshgrid (1:n, 1:n);
mask = double (hypot (x - 35, y - 40) <= 22 & hypot (x - 35, y - 40) >= 12);  % a ring
mask(70:105, 15:50) = 1;                                  % a square
mask(abs (x - y - 10) <= 1 & x > 60 & x < 115) = 1;       % a thin diagonal bar
mask(sub2ind ([n n], [20 28 40 90 100], [80 95 105 70 88])) = 1;  % lone voxels
mask(75:110, 70:110) = 1;
mask(90:94, 88:92) = 0;                                   % a block with a hole

[u, v] = meshgrid (-3:3);
disc = double (u .^ 2 + v .^ 2 <= 9);                     % a flat disc, radius 3
dilated = vx_morph (mask, disc, "dilate");
eroded = vx_morph (mask, disc, "erode");

printf ("\nvx_morph: a %dx%d mask with %d ones, a disc of radius 3 (%d elements)\n", ...
        n, n, nnz (mask), nnz (disc));
printf ("  dilated: %5d ones (gaps close, the hole fills, lone voxels grow into discs)\n", ...
        nnz (dilated));
printf ("  eroded:  %5d ones (the thin bar and lone voxels vanish, shapes shrink)\n", ...
        nnz (eroded));

gap = 0.5 * ones (n, 6);
panel = [mask gap dilated gap eroded];
img = uint8 (255 * kron (1 - panel, ones (3)));           % black shapes on white
file = fullfile (outdir, "vx_morph_masks.png");
imwrite (img, file);
printf ("  original | dilated | eroded written to %s\n", file);
