function build_vxmex(outdir)
% BUILD_VXMEX  Build the vxmex modules with the host's own mex command.
%   build_vxmex            builds into the folder 'mexbin' beside this file
%   build_vxmex(OUTDIR)    builds into OUTDIR
%
% MATLAB on 64-bit Linux: from the folder of this file run
%      build_vxmex
%      addpath(fullfile(pwd, 'mexbin'))
% which gives mexbin/vx_components.mexa64, nq_psi.mexa64 and vx_morph.mexa64
% beside their help texts; add the addpath line to startup.m to keep them.
% MATLAB's mex needs a C++17 compiler that it supports for its release:
% on Linux the GCC it lists under "mex -setup C++" (GCC 7 or newer).
%
% GNU Octave without pkg: the same two commands give NAME.mex.  Octave
% users can also install the package that scripts/package.sh writes.
%
% Every module exports only mexFunction and mexVersion, under version node
% MEX, and is compiled with the language flags of the CMake build.
%
% See also: vx_components, nq_psi, vx_morph
top = fileparts(mfilename('fullpath'));
if nargin < 1
  outdir = fullfile(top, 'mexbin');
end
if ~exist(outdir, 'dir')
  mkdir(outdir);
end
exports = fullfile(top, 'mex', 'exports.map');
flags = module_flags(top);
modules = {'components', 'vx_components'; 'psi', 'nq_psi'; 'morph', 'vx_morph'};
is_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
for i = 1:size(modules, 1)
  folder = fullfile(top, modules{i, 1});
  source = fullfile(folder, [modules{i, 2} '.cpp']);
  if ~exist(source, 'file')
    continue;
  end
  common = {['-I' top], ['-I' fullfile(top, 'mex')], ['-I' folder], source, ...
            fullfile(top, 'mex', 'mexversion.cpp')};
  if is_octave
    % Octave's mex takes compiler flags from the environment; -DVXMEX_OCTAVE
    % lets a message name the module once under Octave's own prefix.
    saved = getenv('CXXFLAGS');
    setenv('CXXFLAGS', ['-O2 ' flags]);
    try
      mex('-DVXMEX_OCTAVE', '-o', fullfile(outdir, [modules{i, 2} '.mex']), common{:}, ...
          ['-Wl,--version-script=' exports]);
    catch err
      setenv('CXXFLAGS', saved);
      rethrow(err);
    end
    setenv('CXXFLAGS', saved);
  else
    % -ldl: the modules find MATLAB's interrupt state with dlsym, which
    % C libraries before glibc 2.34 keep in libdl.
    script = ['-Wl,--version-script,' exports];
    mex('-outdir', outdir, common{:}, ['CXXFLAGS=$CXXFLAGS ' flags], ...
        ['LINKEXPORT=' script], ['LINKEXPORTVER=' script], '-ldl');
  end
  help = fullfile(folder, [modules{i, 2} '.m']);
  if exist(help, 'file')
    copyfile(help, outdir);
  end
end
end

function flags = module_flags(top)
% The language flags of every module, as the CMake build reads them.
flags = strtrim(fileread(fullfile(top, 'mex', 'cxxflags')));
end
