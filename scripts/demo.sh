#!/bin/sh
# Builds the Octave modules and runs the demonstration in octave-cli.
# Pictures are written to demo-output/.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh demo
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DVX_EXTRA_VARIANTS=OFF > /dev/null
cmake --build build-demo --target vx_modules -j "$(nproc)" > /dev/null
mkdir -p demo-output
octave-cli --norc --no-history --quiet --no-window-system demo/run_demo.m build-demo/octave demo-output
