#!/bin/sh
# Ctrl-C during a long call of a module in octave-cli (interrupt_call.m):
# SIGINT 0.1 s into the call; the cleanup block of the unwind_protect
# around it must run within 1 s of the signal, with the call's outputs
# empty (the module stopped), and a later call in it must be right; the
# statements after the call and after the block must not run.  The bound
# is generous: a behaviour test, not a benchmark.  Octave's own exit after
# the interrupt is not timed.
# Usage: interrupt.sh OCTAVE_CLI MODULE_DIR NAME THREADS...
set -eu
octave=$1
modules=$2
name=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "$name, VXMEX_NUM_THREADS=$threads: $*" >&2; cat "$work/out" "$work/err" >&2; exit 1; }

for threads in "$@"; do
  : > "$work/out"
  "$octave" --no-gui --norc --no-history --quiet --no-window-system "$here/interrupt_call.m" \
    "$modules" "$name" "$threads" > "$work/out" 2> "$work/err" &
  pid=$!
  waited=0
  until grep -q '^ready$' "$work/out"; do
    kill -0 "$pid" 2>/dev/null || fail "octave ended before the call"
    [ "$waited" -lt 6000 ] || fail "no call after 120 s"
    sleep 0.02
    waited=$((waited + 1))
  done
  sleep 0.1
  sent=$(date +%s.%N)
  kill -INT "$pid"
  wait "$pid" && fail "octave ended without an error after the interrupt"
  pid=
  cleanup=$(sed -n 's/^cleanup //p' "$work/out")
  [ -n "$cleanup" ] || fail "the cleanup block did not run"
  late=$(awk -v a="$sent" -v b="$cleanup" 'BEGIN { d = b - a; printf "%.3f", d; exit !(d < 1.0) }') ||
    fail "the cleanup ran $late s after the signal"
  grep -q '^empty 1$' "$work/out" || fail "the outputs are not empty: the call ran to its end"
  grep -q '^later 1$' "$work/out" || fail "the call in the cleanup block was wrong"
  ! grep -q '^after' "$work/out" || fail "a statement after the call ran"
  echo "$name, VXMEX_NUM_THREADS=$threads: cleanup $late s after SIGINT"
done
