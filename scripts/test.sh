#!/bin/sh
# Builds every target (64-bit stand-in host, i386 .mexglx, sanitizer
# build, Octave .mex) and runs every test, ending with CTest's summary.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
