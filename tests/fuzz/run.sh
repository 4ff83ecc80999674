#!/bin/sh
# Fuzzes one module for SECONDS with the fuzz target built in TREE,
# starting from the committed seeds and the corpus the earlier runs in
# TREE grew.  On a finding it exits non-zero; the input is saved under
# TREE/findings/MODULE/ and can be replayed with TREE/bin/fuzz_MODULE FILE.
# Usage: tests/fuzz/run.sh TREE MODULE SECONDS
set -eu
tree=$1 module=$2 seconds=$3
seeds=$(cd "$(dirname "$0")" && pwd)/corpus/$module
corpus=$tree/corpus/$module
findings=$tree/findings/$module
mkdir -p "$corpus" "$findings"
status=0
"$tree/bin/fuzz_$module" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds" 2>"$tree/fuzz_$module.log" ||
  status=$?
grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec)' "$tree/fuzz_$module.log" || true
if [ "$status" -ne 0 ]; then
  # The finding, the call it came from and the stack, without the progress lines.
  grep -v -E '^#[0-9]+' "$tree/fuzz_$module.log" | tail -n 60 >&2
  echo "fuzz_$module: finding; input saved in:" >&2
  ls -t "$findings" | head -n 1 | sed "s|^|  $findings/|" >&2
  exit 1
fi
echo "fuzz_$module: no finding in $seconds s"
