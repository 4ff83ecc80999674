% One step of octave_package.sh, each in a fresh octave-cli.
% Usage: octave-cli installed_package.m install|check WORK TARBALL SOURCE_DIR CMAKE_OCTAVE_DIR VERSION
% Every package list and prefix lies in WORK.
1;

function expect (ok, varargin)
  if (! ok)
    error (varargin{:});
  endif
endfunction

function r = labels (varargin)
  [L, n] = vx_components (varargin{:});
  r = {L, n};
endfunction

% The same calls for the installed and the CMake-built modules: each gives
% its results, or the message it raised.
function out = run_cases ()
  bw = double (reshape (mod ((1:60) * 7, 5) > 2, 3, 4, 5));
  weights = reshape (mod (1:27, 4) / 3, 3, 3, 3);
  calls = {@() labels(bw, 6), @() labels(bw, 18), @() labels(bw, 26), ...
           @() labels(true (2), 6), @() labels(1, 5), @() labels(), ...
           @() nq_psi([0 0.5 1 1.4616321449683622 10 1e10 Inf NaN]), ...
           @() nq_psi(0:3, [0.1 1 7]), @() nq_psi(-1), @() nq_psi(0:216, 0.5), ...
           @() vx_morph(bw .* (1:3)', weights, "dilate"), ...
           @() vx_morph(bw .* (1:3)', weights, "erode"), ...
           @() vx_morph(single (1), 1, "dilate"), @() vx_morph(1, 1, "open")};
  out = cell (size (calls));
  for i = 1:numel (calls)
    try
      out{i} = calls{i}();
    catch err
      out{i} = err.message;
    end_try_catch
  endfor
endfunction

args = argv ();
[step, work, tarball, source, built, version] = args{1:6};
pkg ("prefix", fullfile (work, "pkg"), fullfile (work, "arch"));
pkg ("local_list", fullfile (work, "local_list"));
pkg ("global_list", fullfile (work, "global_list"));
names = {"vx_components", "nq_psi", "vx_morph"};
folders = {"components", "psi", "morph"};

if (strcmp (step, "install"))
  pkg ("install", "-local", tarball);
  exit (0);
endif

list = pkg ("list");
expect (numel (list) == 1 && strcmp (list{1}.name, "vxmex"), "pkg list does not show vxmex alone");
expect (strcmp (list{1}.version, version), "pkg list shows version %s, not %s",
        list{1}.version, version);
expect (strcmp (list{1}.maintainer, "The vxmex developers")
        && strncmp (list{1}.license, "BSD-3-Clause", 12), "DESCRIPTION names another maintainer or licence");

pkg load vxmex
for i = 1:numel (names)
  name = names{i};
  where = which (name);
  expect (strncmp (where, fullfile (work, "arch"), numel (fullfile (work, "arch")))
          && strcmp (where(end-3:end), ".mex"), "%s is %s, not the installed module", name, where);
  expect (exist (name) == 3, "%s is not a MEX function", name);
  text = evalc (["help " name]);
  source_help = fileread (fullfile (source, folders{i}, [name ".m"]));
  first_line = strtrim (strtok (source_help(2:end), "\n"));
  expect (! isempty (strfind (text, first_line)), "help %s lacks '%s':\n%s", name, first_line, text);
endfor
installed = run_cases ();

report = evalc ("pkg test vxmex");
passed = str2double (regexp (report, 'PASS\s+(\d+)', "tokens", "once"));
failed = str2double (regexp (report, 'FAIL\s+(\d+)', "tokens", "once"));
expect (passed > 0 && failed == 0, "pkg test vxmex:\n%s", report);
## Every file of the package has tests, the help texts too.
untested = regexp (report, '(\d+) \(of \d+\) \S+ files have no tests', "tokens");
expect (! isempty (untested) && all (cellfun (@(t) str2double (t{1}) == 0, untested)),
        "pkg test vxmex:\n%s", report);
report = evalc ("ok = vxmex_selftest ();");
expect (ok, "vxmex_selftest:\n%s", report);

pkg unload vxmex
expect (isempty (which ("vx_components")), "vx_components is still on the path after pkg unload");
addpath (built);
expect (strcmp (which ("vx_components"), fullfile (built, "vx_components.mex")),
        "the CMake-built vx_components is not the one found");
reference = run_cases ();
for i = 1:numel (reference)
  expect (isequaln (installed{i}, reference{i}), "case %d differs from the CMake build", i);
endfor
rmpath (built);

pkg uninstall -local vxmex
expect (isempty (pkg ("list")), "vxmex is still listed after pkg uninstall");
expect (! exist (fullfile (work, "pkg", ["vxmex-" version]), "dir")
        && ! exist (fullfile (work, "arch", ["vxmex-" version]), "dir"),
        "pkg uninstall left the package's folders");
printf ("vxmex %s: installed, loaded, checked and uninstalled\n", version);
