#!/bin/sh
# Installs the C++ kernels as the README tells a user (a kernels-only tree,
# cmake --install into a temporary prefix), checks what is installed, and
# builds and runs the consumer project against that prefix.  BUILD_DIR, a
# full build tree, must install the same files.
# Usage: install_and_build.sh CMAKE CXX SOURCE_DIR BUILD_DIR
set -eu
cmake=$1
cxx=$2
src=$3
build=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "$*" >&2; exit 1; }

"$cmake" -S "$src" -B "$work/kernels" -DVX_KERNELS_ONLY=ON -DCMAKE_CXX_COMPILER="$cxx" > /dev/null
"$cmake" --install "$work/kernels" --prefix "$prefix" > /dev/null

# Every header of the kernel folders, and nothing but them, the package
# configuration and the licence.
for folder in kernel psi components morph; do
  for header in "$src/$folder"/*.h; do
    [ -e "$header" ] || continue
    [ -f "$prefix/include/vxmex/$folder/${header##*/}" ] || fail "not installed: $folder/${header##*/}"
  done
done
extra=$(cd "$prefix" && find . -type f | grep -Ev \
  '^\./(include/vxmex/(kernel|psi|components|morph)/[^/]+\.h|share/cmake/vxmex/vxmex[A-Za-z]*\.cmake|share/doc/vxmex/COPYING)$' ||
  true)
[ -z "$extra" ] || fail "installed beyond the kernels: $extra"
"$cmake" --install "$build" --prefix "$work/full" > /dev/null
[ "$(cd "$prefix" && find . -type f | sort)" = "$(cd "$work/full" && find . -type f | sort)" ] ||
  fail "the build tree installs other files than the kernels-only tree"

# Each installed header compiles alone, with the prefix as the only include
# root: none needs mex.h or the repository.
for header in $(cd "$prefix/include" && find vxmex -name '*.h' | sort); do
  printf '#include <%s>\n' "$header" |
    "$cxx" -std=c++17 -fsyntax-only -I"$prefix/include" -x c++ - ||
    fail "$header does not compile alone"
done

"$cmake" -S "$src/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" > /dev/null
"$cmake" --build "$work/consumer" > /dev/null
"$work/consumer/consumer"
