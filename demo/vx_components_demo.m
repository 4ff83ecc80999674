% vx_components on a generated 3-D image: smoothed random noise, thresholded
% so that 12 % of the voxels are foreground, labelled under 6- and
% 26-connectivity.  Prints the component counts and the largest
% components, and writes one labelled slice, with a caption and a legend, as
% a PNG picture to fullfile (outdir, "vx_components_slice.png") (outdir
% defaults to ".").
if (! exist ("outdir", "var"))
  outdir = ".";
endif

n = 96;
randn ("state", 20261222);
noise = randn (n, n, n);
% Separable Gaussian smoothing (sigma 2.5 voxels), borders cut off.
g = exp (-(-7:7) .^ 2 / (2 * 2.5 ^ 2));
g = g / sum (g);
smooth = convn (convn (convn (noise, g(:), "same"), g(:).', "same"), reshape (g, 1, 1, []), "same");
sorted = sort (smooth(:));
BW = double (smooth > sorted(round (0.88 * numel (sorted))));
printf ("image: %dx%dx%d, %.1f %% foreground\n", n, n, n, 100 * mean (BW(:)));

for conn = [6 26]
  t = tic ();
  [L, NUM] = vx_components (BW, conn);
  secs = toc (t);
  sizes = sort (accumarray (L(L > 0), 1), "descend");
  top = sizes(1:min (5, end));
  printf ("CONN %2d: %d components in %.3f s; largest: %s voxels\n", conn, NUM, secs,
          strjoin (arrayfun (@num2str, top(:).', "UniformOutput", false), ", "));
endfor

% The middle slice of the 6-connected labelling, one colour per component.
[L, NUM] = vx_components (BW, 6);
k = round (n / 2);
slice = L(:, :, k);
rand ("state", 7);
colours = [0 0 0; 0.2 + 0.8 * rand(NUM, 3)];
rgb = zeros (n, n, 3);
for c = 1:3
  rgb(:, :, c) = reshape (colours(slice + 1, c), n, n);
endfor
rgb = repelem (rgb, 4, 4);
in_view = numel (unique (slice(slice > 0)));
% Above the slice what it is, below it what the colours mean, with the
% colours of the three largest components in view as swatches.
top = caption ({sprintf("slice %d of %d: vx_components (BW, 6)", k, n), ...
                sprintf("%d of the %d components cross it", in_view, NUM)}, columns (rgb));
key = repmat (caption ({"black: background (L = 0)", "each colour: one component (one label),", ...
                        "which may cross the slice in several pieces;", ...
                        "the three largest in view:"}, columns (rgb)), 1, 1, 3);
swatch = 24;
band = ones (swatch + 8, columns (rgb), 3);
in_slice = accumarray (slice(slice > 0), 1, [NUM 1]);
[~, largest] = sort (in_slice, "descend");
for s = 1:min (3, in_view)
  left = 6 + (s - 1) * (swatch + 12);
  band(1:swatch, left:left + swatch - 1, :) = ...
      repmat (reshape (colours(largest(s) + 1, :), 1, 1, 3), swatch, swatch);
endfor
rgb = [repmat(top, 1, 1, 3); rgb; key; band];
file = fullfile (outdir, "vx_components_slice.png");
imwrite (rgb, file);
printf ("slice %d: %d components in view; picture, with caption and legend: %s\n", k, in_view, file);
