% The demonstration: each module's demo script, with the Octave modules on
% the path.  Usage: octave-cli demo/run_demo.m MODULE_DIR OUTPUT_DIR
args = argv ();
addpath (args{1});
outdir = args{2};
here = fileparts (mfilename ("fullpath"));
addpath (here);
for name = {"vx_components_demo", "nq_psi_demo", "vx_morph_demo"}
  if exist (fullfile (here, [name{1} ".m"]), "file")
    printf ("\n== %s ==\n", name{1});
    eval (name{1});
  endif
endfor
