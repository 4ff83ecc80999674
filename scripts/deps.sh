#!/bin/sh
# Installs the Debian packages a task needs, when they are missing.
# Usage: scripts/deps.sh demo|test|bench
# As root it runs apt-get; otherwise it prints the apt-get line and fails.
set -eu
case "${1:-}" in
  demo) pkgs="cmake make g++ googletest octave liboctave-dev" ;;
  test) pkgs="cmake make g++ googletest octave liboctave-dev octave-image g++-multilib binutils clang-14 libclang-rt-14-dev libboost-math-dev libstdc++-12-dev-arm64-cross libc6-dev-arm64-cross python3-dev python3-venv python3-numpy python3-scipy python3-pybind11 pybind11-dev python3-setuptools python3-wheel python3-pytest python3-mpmath python3-dask python3-distributed python3-zarr python3-nibabel python3-tifffile" ;;
  bench) pkgs="cmake make g++ googletest octave liboctave-dev octave-image libboost-math-dev python3-numpy python3-scipy python3-opencv python3-dev python3-venv python3-pybind11 pybind11-dev python3-setuptools python3-wheel python3-dask python3-distributed python3-zarr" ;;
  *) echo "usage: $0 demo|test|bench" >&2; exit 2 ;;
esac
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "installing:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
else
  echo "missing Debian packages; install them with:" >&2
  echo "  sudo apt-get install$missing" >&2
  exit 1
fi
