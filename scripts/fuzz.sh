#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) in build-fuzz and
# fuzzes each module (and the psi entries directly, psi_entries) for
# SECONDS (default 60), starting from the committed
# seeds in tests/fuzz/corpus/ and the corpus earlier runs grew.  Exits
# non-zero on any finding; the input is kept in build-fuzz/findings/MODULE/.
# Usage: scripts/fuzz.sh [SECONDS [MODULE...]]
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
seconds=${1:-60}
[ $# -gt 0 ] && shift
modules=${*:-nq_psi vx_components vx_morph psi_entries}
cmake -S . -B build-fuzz -DVX_VARIANT=fuzz -DVX_OCTAVE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 > /dev/null
cmake --build build-fuzz -j "$(nproc)" > /dev/null
status=0
for module in $modules; do
  tests/fuzz/run.sh build-fuzz "$module" "$seconds" || status=1
done
exit $status
