#!/bin/sh
# Writes the Octave package vxmex-VERSION.tar.gz into DIR (default dist/),
# a source package that `pkg install` builds with mkoctfile alone.
# Usage: scripts/package.sh [DIR]
# The version is the one of project() in CMakeLists.txt.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/dist}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$root"

version=$(sed -n 's/^project(vxmex VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "$0: CMakeLists.txt names no project version" >&2; exit 1; }
grep -q "^vxmex $version\$" NEWS || { echo "$0: NEWS has no entry 'vxmex $version'" >&2; exit 1; }
# The date of the last commit, so that one tree always gives one DESCRIPTION.
date=$(git log -1 --format=%cs 2>/dev/null || date -u +%Y-%m-%d)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
top=$stage/vxmex-$version
# The sources keep the repository's layout under src/vxmex, where pkg
# installs nothing of its own accord; pre_install.m builds them.
tree=$top/src/vxmex
mkdir -p "$top/inst" "$tree/kernel" "$tree/mex"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date/" octave-pkg/DESCRIPTION.in > "$top/DESCRIPTION"
cp octave-pkg/INDEX octave-pkg/pre_install.m COPYING NEWS "$top/"
cp octave-pkg/vxmex_selftest.m "$top/inst/"
cp build_vxmex.m "$tree/"
cp kernel/*.h "$tree/kernel/"
cp mex/*.h mex/*.cpp mex/exports.map mex/cxxflags "$tree/mex/"
for pair in components:vx_components psi:nq_psi morph:vx_morph; do
  folder=${pair%%:*}
  name=${pair#*:}
  mkdir -p "$tree/$folder"
  cp "$folder/$name.cpp" "$folder/$name.m" "$tree/$folder/"
  for header in "$folder"/*.h; do
    [ -e "$header" ] && cp "$header" "$tree/$folder/"
  done
done

tarball=$out/vxmex-$version.tar.gz
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$tarball" "vxmex-$version"
echo "$tarball"
