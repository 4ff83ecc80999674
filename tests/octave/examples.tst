## Every example of the help texts and of the README's Octave section runs
## as written.  An example is a run of indented lines (help: five spaces or
## more, README: four); each runs in a workspace of its own.  A comment
## "LHS = RHS" after the code (after the first ": " where the comment
## begins with words) is a check: both sides are evaluated in that
## workspace and must agree, to the digits RHS shows where it has decimals.

%!function blocks = indented_blocks (lines, indent)
%!  blocks = {};
%!  current = {};
%!  for i = 1:numel (lines)
%!    line = lines{i};
%!    lead = numel (line) - numel (regexprep (line, '^ +', ''));
%!    if (lead >= indent && lead < numel (line))
%!      current{end+1} = line(lead+1:end);
%!    elseif (! isempty (current))
%!      blocks{end+1} = current;
%!      current = {};
%!    endif
%!  endfor
%!  if (! isempty (current))
%!    blocks{end+1} = current;
%!  endif
%!endfunction

%!function __checks = run_example (__block)
%!  __checks = 0;
%!  for __i = 1:numel (__block)
%!    __line = __block{__i};
%!    __at = index (__line, "%");
%!    if (__at)
%!      __code = __line(1:__at-1);
%!      __note = strtrim (__line(__at+1:end));
%!    else
%!      __code = __line;
%!      __note = "";
%!    endif
%!    if (strncmp (strtrim (__code), "addpath", 7))
%!      continue;  # the modules are on the path already
%!    endif
%!    evalc (__code);
%!    __colon = strfind (__note, ": ");
%!    if (! isempty (__colon))
%!      __note = __note(__colon(1)+2:end);
%!    endif
%!    if (isempty (strfind (__note, " = ")))
%!      continue;
%!    endif
%!    ## Clauses are split at ", " outside brackets.
%!    __depth = cumsum (ismember (__note, "([") - ismember (__note, ")]"));
%!    __cut = [0, find(__note == "," & __depth == 0), numel(__note)+1];
%!    for __c = 1:numel (__cut) - 1
%!      __clause = __note(__cut(__c)+1:__cut(__c+1)-1);
%!      __eq = strfind (__clause, " = ");
%!      assert (numel (__eq), 1, ["not a check: " __clause]);
%!      __lhs = strtrim (__clause(1:__eq-1));
%!      __rhs = strtrim (__clause(__eq+3:end));
%!      __decimals = regexp (__rhs, '\.(\d+)', "tokens");
%!      if (isempty (__decimals))
%!        __tol = -4 * eps;
%!      else
%!        __tol = 0.5 * 10 ^ -max (cellfun (@(t) numel (t{1}), __decimals)) + 4 * eps;
%!      endif
%!      assert (eval (__lhs), eval (__rhs), __tol);
%!      __checks++;
%!    endfor
%!  endfor
%!endfunction

## The examples of each help text, with at least one check each.
%!test
%! for name = {"nq_psi", "vx_components", "vx_morph"}
%!   lines = strsplit (get_help_text (name{1}), "\n");
%!   blocks = indented_blocks (lines, 5);
%!   assert (numel (blocks) >= 2, name{1});
%!   checks = 0;
%!   for b = 1:numel (blocks)
%!     try
%!       checks += run_example (blocks{b});
%!     catch err
%!       error ("%s: example %s: %s", name{1}, strjoin (blocks{b}, " / "), err.message);
%!     end_try_catch
%!   endfor
%!   assert (checks >= 2, name{1});
%! endfor

## The README's section on using the modules in Octave.
%!test
%! text = fileread (file_in_loadpath ("README.md"));
%! from = strfind (text, "\n## Using the modules in Octave");
%! assert (numel (from), 1);
%! section = text(from+1:end);
%! next = strfind (section, "\n## ");
%! section = section(1:next(1));
%! blocks = indented_blocks (strsplit (section, "\n"), 4);
%! assert (numel (blocks) >= 1);
%! names = {};
%! for b = 1:numel (blocks)
%!   run_example (blocks{b});
%!   names = [names, regexp(strjoin(blocks{b}, "\n"), '(\w+) \(', "tokens")];
%! endfor
%! names = cellfun (@(t) t{1}, names, "uniformoutput", false);
%! assert (all (ismember ({"nq_psi", "vx_components", "vx_morph"}, names)));
