% One long call of a module inside unwind_protect, for interrupt.sh to
% interrupt with SIGINT.  Prints "ready" just before the call, then, from
% the cleanup block, the time it runs (seconds since the epoch), whether
% the call's outputs came back empty (the module stopped, rather than
% running to its end), and whether a later call there gives the right
% result.  Nothing after the call may run.
% Usage: octave-cli interrupt_call.m MODULE_DIR NAME THREADS
% (THREADS: a count for VXMEX_NUM_THREADS, or "default")
args = argv ();
addpath (args{1});
name = args{2};
if (strcmp (args{3}, "default"))
  unsetenv ("VXMEX_NUM_THREADS");
else
  setenv ("VXMEX_NUM_THREADS", args{3});
endif
one_thread = strcmp (args{3}, "1");
rand ("seed", 1);
switch (name)
  case "nq_psi"
    % 0:99 at a point: about 10 us of work; 0:999 takes the path that
    % checks between points.
    if (one_thread)
      X = rand (1, 5e5) * 100;
      long = @() nq_psi (0:99, X);
    else
      X = 1000 + rand (1, 4e4) * 1000;
      long = @() nq_psi (0:999, X);
    endif
    nout = 1;
    later = @() norm (nq_psi (0:1, [1 2]) - [-0.5772156649015329, 0.42278433509846713; pi^2/6, pi^2/6-1]) < 1e-14;
  case "vx_components"
    BW = double (rand (400, 400, 400) > 0.5);
    long = @() vx_components (BW, 26);
    nout = 2;
    later = @() isequal (nthargout (1:2, @vx_components, [1 0 1; 0 0 1], 6), {[1 0 2; 0 0 2], 2});
  case "vx_morph"
    % The weighted fold, the path of every kernel that is not flat.
    if (one_thread)
      ima = rand (160, 160, 160);
    else
      ima = rand (320, 320, 320);  % about 20 s of work: still running 0.1 s in on 64 threads
    endif
    weights = rand (15, 15, 15);
    long = @() vx_morph (ima, weights, "dilate");
    nout = 1;
    later = @() isequal (vx_morph ([0 4 0 1], [0.5 1 0.5], "dilate"), [2 4 2 1]);
endswitch
assert (later ());  % loads the module
out = {};
printf ("ready\n");
fflush (stdout);
unwind_protect
  [out{1:nout}] = long ();
  printf ("after the call\n");
  fflush (stdout);
unwind_protect_cleanup
  printf ("cleanup %.6f\n", time ());
  printf ("empty %d\n", numel (out) == nout && all (cellfun (@isempty, out)));
  printf ("later %d\n", later ());
  fflush (stdout);
end_unwind_protect
printf ("after the block\n");
