## Builds the modules when pkg installs the package, with mkoctfile alone
## (no make): build_vxmex puts each NAME.mex with its help text NAME.m
## into inst/ARCH, the folder that pkg installs as the package's
## architecture-dependent one.  Help finds the text of a MEX function only
## beside it, and there the module, not the text, runs.
function pre_install (desc)
  arch = [__octave_config_info__("canonical_host_type") "-" ...
          __octave_config_info__("api_version")];
  here = pwd ();  # pkg runs this in the unpacked package
  sources = fullfile (here, "src", "vxmex");
  addpath (sources);
  unwind_protect
    build_vxmex (fullfile (here, "inst", arch));
  unwind_protect_cleanup
    rmpath (sources);
  end_unwind_protect
endfunction
