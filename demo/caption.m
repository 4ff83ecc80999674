% STRIP = caption (LINES, WIDTH, SCALE): a strip WIDTH pixels wide with the
% text LINES (a string, or a cell of strings, one per line) in black on
% white, in a 5x7 pixel font enlarged SCALE times (default 2; smaller where
% a line would not fit).  Values are 0 (ink) to 1 (paper), to put above or
% below a picture before imwrite.  The font has capitals (lower case is
% drawn as capitals), digits, blank and . , : ; - + = ( ) / | ' % _.
function strip = caption (lines, width, scale)
  if (ischar (lines))
    lines = {lines};
  endif
  if (nargin < 3)
    scale = 2;
  endif
  longest = max (cellfun (@numel, lines));
  while (scale > 1 && (6 * longest + 6) * scale > width)
    scale--;
  endwhile
  [font, known] = glyphs ();
  strip = ones ((9 * numel (lines) + 2) * scale, width);
  for l = 1:numel (lines)
    text = upper (lines{l});
    for c = 1:numel (text)
      g = find (known == text(c), 1);
      if (isempty (g))
        error ("caption: no glyph for '%s'", text(c));
      endif
      bits = kron (font(:, :, g), ones (scale));
      top = (2 + 9 * (l - 1)) * scale;
      left = (3 + 6 * (c - 1)) * scale;
      if (left + 5 * scale > width)
        error ("caption: '%s' is wider than %d pixels", lines{l}, width);
      endif
      strip(top + (1:7 * scale), left + (1:5 * scale)) = 1 - bits;
    endfor
  endfor
endfunction

% Each glyph as 7 rows of 5 bits, the leftmost pixel the highest bit.
function [font, known] = glyphs ()
  table = {
    "A", [14 17 17 31 17 17 17];  "B", [30 17 17 30 17 17 30];  "C", [14 17 16 16 16 17 14];
    "D", [30 17 17 17 17 17 30];  "E", [31 16 16 30 16 16 31];  "F", [31 16 16 30 16 16 16];
    "G", [14 17 16 23 17 17 15];  "H", [17 17 17 31 17 17 17];  "I", [14 4 4 4 4 4 14];
    "J", [7 2 2 2 2 18 12];       "K", [17 18 20 24 20 18 17];  "L", [16 16 16 16 16 16 31];
    "M", [17 27 21 21 17 17 17];  "N", [17 17 25 21 19 17 17];  "O", [14 17 17 17 17 17 14];
    "P", [30 17 17 30 16 16 16];  "Q", [14 17 17 17 21 18 13];  "R", [30 17 17 30 20 18 17];
    "S", [15 16 16 14 1 1 30];    "T", [31 4 4 4 4 4 4];        "U", [17 17 17 17 17 17 14];
    "V", [17 17 17 17 17 10 4];   "W", [17 17 17 21 21 21 10];  "X", [17 17 10 4 10 17 17];
    "Y", [17 17 10 4 4 4 4];      "Z", [31 1 2 4 8 16 31];
    "0", [14 17 19 21 25 17 14];  "1", [4 12 4 4 4 4 14];       "2", [14 17 1 2 4 8 31];
    "3", [31 2 4 2 1 17 14];      "4", [2 6 10 18 31 2 2];      "5", [31 16 30 1 1 17 14];
    "6", [6 8 16 30 17 17 14];    "7", [31 1 2 4 8 8 8];        "8", [14 17 17 14 17 17 14];
    "9", [14 17 17 15 1 2 12];
    " ", [0 0 0 0 0 0 0];         ".", [0 0 0 0 0 12 12];       ",", [0 0 0 0 12 4 8];
    ":", [0 12 12 0 12 12 0];     ";", [0 12 12 0 12 4 8];      "-", [0 0 0 31 0 0 0];
    "+", [0 4 4 31 4 4 0];        "=", [0 0 31 0 31 0 0];       "(", [2 4 8 8 8 4 2];
    ")", [8 4 2 2 2 4 8];         "/", [0 1 2 4 8 16 0];        "|", [4 4 4 4 4 4 4];
    "'", [4 4 8 0 0 0 0];         "%", [24 25 2 4 8 19 3];      "_", [0 0 0 0 0 0 31];
  };
  known = [table{:, 1}];
  font = zeros (7, 5, rows (table));
  for g = 1:rows (table)
    font(:, :, g) = bitand (repmat (table{g, 2}(:), 1, 5), repmat (2 .^ (4:-1:0), 7, 1)) > 0;
  endfor
endfunction
