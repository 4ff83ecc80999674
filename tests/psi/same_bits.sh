#!/bin/sh
# Runs two builds of psi_bits on one table and fails unless every result
# has the same bits.  Usage: same_bits.sh PSI_BITS_A PSI_BITS_B TABLE
set -eu
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$1" "$3" >"$out/a"
"$2" "$3" >"$out/b"
lines=$(wc -l <"$out/a")
[ "$lines" -gt 0 ] || { echo "same_bits: no results from $1" >&2; exit 1; }
if cmp -s "$out/a" "$out/b"; then
  echo "same bits: $lines results"
else
  echo "different bits in $(diff "$out/a" "$out/b" | grep -c '^<') of $lines results" >&2
  exit 1
fi
