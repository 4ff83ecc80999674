function build_vxmex(outdir)
% BUILD_VXMEX  Build the vxmex modules with the host's own mex command.
%   build_vxmex            builds into the folder 'mexbin' beside this file
%   build_vxmex(OUTDIR)    builds into OUTDIR
%
% In MATLAB this gives NAME.mexa64, in GNU Octave NAME.mex.  Every module
% exports only mexFunction and mexVersion, under version node MEX.
%
% Example:
%   build_vxmex();  addpath(fullfile(fileparts(which('build_vxmex')), 'mexbin'));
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
    mex('-o', fullfile(outdir, [modules{i, 2} '.mex']), common{:}, ...
        ['-Wl,--version-script=' exports]);
  else
    script = ['-Wl,--version-script,' exports];
    mex('-outdir', outdir, common{:}, ['LINKEXPORT=' script], ['LINKEXPORTVER=' script]);
  end
end
