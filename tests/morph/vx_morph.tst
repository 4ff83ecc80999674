## vx_morph in Octave: messages in order, the worked examples, NaN and
## signed zeros, shapes, and a comparison with a literal fold.

%!function out = fold_ref (ima, ker, dilate)
%!  ## The pass written plainly: own value first, kernel elements in order.
%!  [nx, ny, nz] = size (ima);
%!  [kx, ky, kz] = size (ker);
%!  c = floor ([kx ky kz] / 2);
%!  out = ima;
%!  for i = 1:nx
%!    for j = 1:ny
%!      for k = 1:nz
%!        o = out(i, j, k);
%!        for l = 1:kx
%!          for m = 1:ky
%!            for n = 1:kz
%!              q = [i j k] + [l m n] - 1 - c;
%!              if (any (q < 1) || any (q > [nx ny nz]))
%!                continue;
%!              endif
%!              w = ker(l, m, n);
%!              if (w == 0)
%!                continue;
%!              endif
%!              p = w * ima(q(1), q(2), q(3));
%!              if (dilate)
%!                if (! (o > p)) o = p; endif
%!              else
%!                if (o > p) o = p; endif
%!              endif
%!            endfor
%!          endfor
%!        endfor
%!        out(i, j, k) = o;
%!      endfor
%!    endfor
%!  endfor
%!endfunction

%!function r = bits (x)
%!  r = typecast (x(:), "uint64");
%!endfunction

## messages, in the order of the checks
%!error <usage: ima = vx_morph\(ima,kernel,function\)> vx_morph ()
%!error <vx_morph: 3 input arguments required> r = vx_morph (1);
%!error <vx_morph: 3 input arguments required> r = vx_morph (1, 1);
%!error <vx_morph: 3 input arguments required> r = vx_morph (1, 1, "dilate", 1);
%!error <vx_morph: 1 output argument required> vx_morph (1, 1, "dilate");
%!error <vx_morph: 1 output argument required> [a, b] = vx_morph (1, 1, "dilate");
%!error <vx_morph: ima must be numeric, real, full and double> r = vx_morph (single (1), 1, "dilate");
%!error <vx_morph: ima must be numeric, real, full and double> r = vx_morph (int8 (1), 1, "dilate");
%!error <vx_morph: ima must be numeric, real, full and double> r = vx_morph (true, 1, "dilate");
%!error <vx_morph: ima must be numeric, real, full and double> r = vx_morph ("a", 1, "dilate");
%!error <vx_morph: ima must be numeric, real, full and double> r = vx_morph (1i, 1, "dilate");
%!error <vx_morph: ima must be numeric, real, full and double> r = vx_morph (sparse (1), 1, "dilate");
%!error <vx_morph: ima must be 2 or 3-dimensional> r = vx_morph (zeros (2, 2, 2, 2), 1, "dilate");
%!error <vx_morph: kernel must be numeric, real, full and double> r = vx_morph (1, single (1), "dilate");
%!error <vx_morph: kernel must be numeric, real, full and double> r = vx_morph (1, uint16 (1), "dilate");
%!error <vx_morph: kernel must be numeric, real, full and double> r = vx_morph (1, false, "dilate");
%!error <vx_morph: kernel must be numeric, real, full and double> r = vx_morph (1, [1i 1], "dilate");
%!error <vx_morph: kernel must be numeric, real, full and double> r = vx_morph (1, sparse (1), "dilate");
%!error <vx_morph: ima and kernel must have same dimensionality> r = vx_morph (1, ones (3, 3, 3), "dilate");
%!error <vx_morph: ima and kernel must have same dimensionality> r = vx_morph (ones (3, 3, 3), ones (3), "dilate");
%!error <vx_morph: function should be a string> r = vx_morph (1, 1, 1);
%!error <vx_morph: function should be a string> r = vx_morph (1, 1, ["dilate"; "erode "]);
%!error <vx_morph: function should be a string> r = vx_morph (1, 1, "");
%!error <vx_morph: function must have value 'dilate' or 'erode'> r = vx_morph (1, 1, char (zeros (1, 0)));
%!error <vx_morph: function must have value 'dilate' or 'erode'> r = vx_morph (1, 1, "Dilate");
%!error <vx_morph: function must have value 'dilate' or 'erode'> r = vx_morph (1, 1, "ERODE");
%!error <vx_morph: function must have value 'dilate' or 'erode'> r = vx_morph (1, 1, "erode ");
%!error <vx_morph: function must have value 'dilate' or 'erode'> r = vx_morph (1, 1, "dil");
%!error <vx_morph: function must have value 'dilate' or 'erode'> r = vx_morph (1, 1, ["dilate" char(0) "zz"]);
%!error <vx_morph: function must have value 'dilate' or 'erode'> r = vx_morph (1, 1, ["erode" char(0)]);
## the first failing check wins
%!error <vx_morph: ima must be numeric> r = vx_morph (single (1), single (1), 1);
%!error <vx_morph: ima and kernel must have same dimensionality> r = vx_morph (1, ones (2, 2, 2), 1);

## worked rows
%!assert (vx_morph ([1 -2 3], 2, "dilate"), [2 -2 6])
%!assert (vx_morph ([1 -2 3], 2, "erode"), [1 -4 3])
%!assert (vx_morph ([1 2 3 4], [1 1], "dilate"), [1 2 3 4])
%!assert (vx_morph ([1 2 3 4], [1 1], "erode"), [1 1 2 3])
%!assert (vx_morph ([1 2 3 4], ones (1, 4), "dilate"), [2 3 4 4])
%!assert (vx_morph ([5 1 7], [1 0 1], "erode"), [1 1 1])
%!assert (vx_morph ([5 1 7], [1 0 1], "dilate"), [5 7 7])
%!assert (vx_morph ([1 2 3], ones (1, 5), "dilate"), [3 3 3])
%!assert (vx_morph ([2 3 Inf], [1 1 0], "dilate"), [2 3 Inf])
%!assert (vx_morph ([2 3 Inf], [1 1 0], "erode"), [2 2 3])
%!assert (vx_morph ([5 NaN 1], [1 1 1], "dilate"), [NaN 1 1])
%!assert (vx_morph ([5 NaN 1], [1 1 1], "erode"), [5 NaN 1])
%!assert (vx_morph ([5 NaN 1], [1 0 1], "dilate"), [NaN 5 NaN])
%!assert (vx_morph (3, NaN, "dilate"), NaN)
%!assert (vx_morph (3, NaN, "erode"), 3)
%!assert (1 ./ vx_morph (0, -1, "dilate"), -Inf)
%!assert (1 ./ vx_morph (0, -1, "erode"), Inf)
%!assert (1 ./ vx_morph ([0 -0], [1 1 1], "dilate"), [-Inf -Inf])
%!assert (1 ./ vx_morph ([0 -0], [1 1 1], "erode"), [Inf -Inf])

%!test
%! m = [8 1 6; 3 5 7; 4 9 2];
%! assert (vx_morph (m, ones (3), "dilate"), [8 8 7; 9 9 9; 9 9 9]);
%! assert (vx_morph (m, ones (3), "erode"), [1 1 1; 1 1 1; 3 2 2]);

## shapes: empty images, zero-size kernels, 3-D
%!assert (size (vx_morph (zeros (0, 0), ones (3), "dilate")), [0 0])
%!assert (size (vx_morph (zeros (0, 4), 1, "erode")), [0 4])
%!test
%! x = [NaN -0 1; -Inf 0 2];
%! assert (bits (vx_morph (x, zeros (3, 0), "dilate")), bits (x));
%! assert (bits (vx_morph (x, zeros (3), "erode")), bits (x));
%! y = reshape (1:24, 2, 3, 4);
%! assert (bits (vx_morph (y, zeros (2, 0, 2), "erode")), bits (y));
%! assert (size (vx_morph (y, ones (3, 3, 3), "dilate")), [2 3 4]);

%!test
%! ## 3x3x3 ones: the extreme over the neighbours inside the image
%! x = reshape ([3 1 4 1 5 9 2 6 5 3 5 8 9 7 9 3 2 3 8 4 6 2 6 4], 2, 3, 4);
%! d = vx_morph (x, ones (3, 3, 3), "dilate");
%! e = vx_morph (x, ones (3, 3, 3), "erode");
%! for k = 1:4
%!   for j = 1:3
%!     for i = 1:2
%!       b = x(max (i-1, 1):min (i+1, 2), max (j-1, 1):min (j+1, 3), max (k-1, 1):min (k+1, 4));
%!       assert (d(i, j, k), max (b(:)));
%!       assert (e(i, j, k), min (b(:)));
%!     endfor
%!   endfor
%! endfor

%!test
%! ## random images and kernels with NaN, Inf, signed zeros and negative weights
%! rand ("seed", 42);
%! pal = [0 -0 1 -1 2 3 NaN Inf -Inf 1e-300 -1e-300 0.5];
%! wpal = [0 -0 1 -1 2 0.5 NaN Inf -Inf 1e-300];
%! shapes = {[9 7], [3 3]; [20 3], [2 4]; [5 4 3], [3 3 3]; [6 3 4], [2 1 4]; [4 4], [7 5]};
%! for s = 1:rows (shapes)
%!   x = pal(randi (numel (pal), shapes{s, 1}));
%!   k = wpal(randi (numel (wpal), shapes{s, 2}));
%!   for dilate = [true false]
%!     fn = {"erode", "dilate"}{dilate + 1};
%!     assert (bits (vx_morph (x, k, fn)), bits (fold_ref (x, k, dilate)));
%!   endfor
%! endfor

%!test
%! ## flat box kernels on a clean grey image, and with one NaN in it
%! rand ("seed", 5);
%! x = round (rand (20, 9, 5) * 8) / 4;
%! for fn = {"dilate", "erode"}
%!   ref = fold_ref (x, ones (3, 3, 3), strcmp (fn{1}, "dilate"));
%!   assert (bits (vx_morph (x, ones (3, 3, 3), fn{1})), bits (ref));
%!   y = x;
%!   y(150) = NaN;
%!   ref = fold_ref (y, ones (3, 3, 3), strcmp (fn{1}, "dilate"));
%!   assert (bits (vx_morph (y, ones (3, 3, 3), fn{1})), bits (ref));
%! endfor

%!test
%! ## a flat ball (not a box) on a clean image, and with a -0 in it
%! rand ("seed", 9);
%! x = round (rand (17, 8, 7) * 8) / 4;
%! [u, v, w] = ndgrid (-2:2);
%! ball = double (u.^2 + v.^2 + w.^2 <= 4);
%! for fn = {"dilate", "erode"}
%!   dil = strcmp (fn{1}, "dilate");
%!   assert (bits (vx_morph (x, ball, fn{1})), bits (fold_ref (x, ball, dil)));
%!   y = x;
%!   y(300) = -0;
%!   assert (bits (vx_morph (y, ball, fn{1})), bits (fold_ref (y, ball, dil)));
%! endfor

%!test
%! ## a box longer than the image along the third axis, with infinities
%! rand ("seed", 3);
%! x = round (rand (6, 5, 12) * 8) / 4;
%! x([7 40 200]) = [Inf -Inf Inf];
%! for fn = {"dilate", "erode"}
%!   dil = strcmp (fn{1}, "dilate");
%!   k = ones (2, 3, 15);
%!   assert (bits (vx_morph (x, k, fn{1})), bits (fold_ref (x, k, dil)));
%! endfor
