# Sourced by every bench/MODULE/run (POSIX sh, after `set -eu`):
#   bench_setup TARGET...   resolves the build tree from $BENCH_BUILD (the
#                           run script sets it from its argument; default
#                           build), builds TARGET... and scaling_bench
#                           in it, makes a scratch folder $data removed
#                           on exit
#   octave_run FILE ARGS... runs an Octave script quietly
#   octave_floor CASE       prints the Octave floor of a module
#                           (octave_floor.m), FLOOR_RUNS turns (default 7),
#                           the module with its default thread count
#   machine_scaling         prints what a compute-only loop gains on 8
#                           threads over 1 here and now (scaling_bench):
#                           the ceiling of the thread columns
# and sets $here (the run script's folder), $root, $build and $py.
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
py=/usr/bin/python3

bench_setup() {
  build=$(cd "${BENCH_BUILD:-$root/build}" && pwd) || {
    echo "run: no build tree; run scripts/test.sh (or pass BUILD_DIR) first" >&2
    exit 1
  }
  cmake --build "$build" --target "$@" scaling_bench >/dev/null
  data=$(mktemp -d)
  trap 'rm -rf "$data"' EXIT INT TERM
}

octave_run() {
  octave-cli --no-gui --norc --no-history --quiet --no-window-system "$@" 2>/dev/null
}

octave_floor() {
  (unset VXMEX_NUM_THREADS && octave_run "$root/bench/octave_floor.m" "$build/octave" "$1" "${FLOOR_RUNS:-7}")
}

machine_scaling() {
  echo "machine ($(nproc) CPUs): a loop of logarithms, no memory, through the kernels' thread loop:"
  "$build/bin/scaling_bench" 8 7
}
