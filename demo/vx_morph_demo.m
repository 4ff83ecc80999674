% vx_morph: a mask, its dilation and its erosion with a disc, side by side
% in one picture with a title over each panel and a legend below
% (vx_morph_masks.png in outdir).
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

zoom = 3;
side = zoom * n;
titled = @(p, title) [caption(title, side); kron(1 - p, ones (zoom))];  % black shapes on white
panels = {titled(mask, "the mask"), titled(dilated, "dilated with the disc"), ...
          titled(eroded, "eroded with the disc")};
gap = 0.5 * ones (rows (panels{1}), 18);
img = [panels{1} gap panels{2} gap panels{3}];
legend = caption ({"black: voxels of value 1, white: 0, grey: between the panels", ...
                   sprintf("the disc: radius 3, weights 1 (%d elements)", nnz (disc)), ...
                   "vx_morph (mask, disc, 'dilate')   vx_morph (mask, disc, 'erode')"}, columns (img));
img = uint8 (255 * [img; 0.5 * ones(6, columns (img)); legend]);
file = fullfile (outdir, "vx_morph_masks.png");
imwrite (img, file);
printf ("  the mask | dilated | eroded, titled, written to %s\n", file);
