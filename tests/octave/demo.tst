## The demonstration runs and writes its pictures, each with a caption
## strip of text above and a legend below the panels.
%!test
%! here = fileparts (file_in_loadpath ("demo/run_demo.m"));
%! addpath (here);
%! outdir = tempname ();
%! mkdir (outdir);
%! unwind_protect
%!   evalc ("vx_components_demo; vx_morph_demo");
%!   img = imread (fullfile (outdir, "vx_components_slice.png"));
%!   assert (columns (img), 4 * 96);
%!   assert (rows (img) > 4 * 96 + 60);
%!   ink = @(band) any (any (band < 128, 3), 2);   # rows with dark pixels
%!   assert (any (ink (img(1:12, :, :))));          # the caption
%!   assert (any (ink (img(end-80:end-40, :, :))));  # the legend
%!   img = imread (fullfile (outdir, "vx_morph_masks.png"));
%!   assert (rows (img) > 3 * 120 + 60);
%!   assert (any (ink (img(1:20, 1:360))));          # the first panel's title
%!   assert (any (ink (img(end-30:end, :))));        # the legend
%!   ## The caption font draws what it is given, and refuses what it has no glyph for.
%!   strip = caption ("ab", 40, 1);
%!   assert (size (strip), [11 40]);
%!   assert (strip(3:9, 4:8), 1 - [0 1 1 1 0; 1 0 0 0 1; 1 0 0 0 1; 1 1 1 1 1; 1 0 0 0 1; 1 0 0 0 1; 1 0 0 0 1]);
%!   assert (strip(3:9, 10:14), 1 - [1 1 1 1 0; 1 0 0 0 1; 1 0 0 0 1; 1 1 1 1 0; 1 0 0 0 1; 1 0 0 0 1; 1 1 1 1 0]);
%!   fail ('caption ("a~", 40, 1)', "no glyph");
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (outdir, "s");
%!   rmpath (here);
%! end_unwind_protect
