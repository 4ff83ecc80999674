## vx_components in Octave under an address-space limit, as a user meets
## it on a machine without enough memory: Octave's mxRealloc then returns
## NULL where its other allocators raise an error.  Each limit, from none
## to spare up to enough, must end in a result or an error, never in a
## crash; some limits leave room for L but not for the labels' table.

%!test
%! octave = fullfile (OCTAVE_HOME (), "bin", "octave-cli");
%! moddir = fileparts (which ("vx_components"));
%! script = [tempname() ".m"];
%! fid = fopen (script, "w");
%! fputs (fid, [
%!   "addpath (argv (){1});\n", ...
%!   "extra = str2double (argv (){2});\n", ...
%!   "bw = zeros (161, 161, 161); bw(1:2:end) = 1;\n", ...
%!   "vm = regexp (fileread ('/proc/self/status'), 'VmSize:\\s*(\\d+)', 'tokens', 'once');\n", ...
%!   "system (sprintf ('prlimit --pid %d --as=%d', getpid (), (str2double (vm{1}) + extra) * 1024));\n", ...
%!   "try\n", ...
%!   "  [L, N] = vx_components (bw, 6);\n", ...
%!   "  printf ('result %d\\n', N);\n", ...
%!   "catch e\n", ...
%!   "  printf ('error %s\\n', e.message);\n", ...
%!   "end\n", ...
%!   "clear L bw\n", ...
%!   "system (sprintf ('prlimit --pid %d --as=unlimited', getpid ()));\n"]);
%! fclose (fid);
%! unwind_protect
%!   l_bytes = 8 * 161^3;
%!   table_refused = 0;
%!   for extra = 0:8192:106496   # KiB beyond what the process holds
%!     [status, out] = system (sprintf ('"%s" --no-gui --norc --quiet "%s" "%s" %d 2>&1', ...
%!                                      octave, script, moddir, extra));
%!     line = regexp (out, "(result|error) [^\n]*", "match", "once");
%!     if (status != 0 || isempty (line))
%!       error ("with %d KiB to spare: status %d, output:\n%s", extra, status, out);
%!     endif
%!     if (strncmp (line, "result", 6))
%!       assert (line, "result 2086641");
%!     else
%!       bytes = regexp (line, "failed to allocate (\\d+) bytes of memory", "tokens", "once");
%!       table_refused += ! isempty (bytes) && str2double (bytes{1}) < l_bytes;
%!     endif
%!   endfor
%!   assert (table_refused > 0);
%! unwind_protect_cleanup
%!   unlink (script);
%! end_unwind_protect
