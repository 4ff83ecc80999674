#!/bin/sh
# Installs the C++ kernels as the README tells a user (a kernels-only tree,
# cmake --install into a temporary prefix), checks what is installed, and
# builds and runs the consumer project against that prefix.  BUILD_DIR, a
# full build tree, must install the same files.
#
# A strict consumer: the headers of kernel/ and of the modules in
# STRICT_MODULES (all three: also the umbrella header), each alone and
# through the consumer's calls of every entry, compile with the warnings
# below as errors, included through -I.  With "arm", CXX (a clang) also
# checks them for ARM, as the kernels' scalar paths build there.
# Usage: install_and_build.sh CMAKE CXX SOURCE_DIR BUILD_DIR ["MODULES..." [arm]]
set -eu
cmake=$1
cxx=$2
src=$3
build=$4
strict_modules=${5:-}
arm=${6:-}
strict="-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror"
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
  '^\./(include/vxmex/vxmex\.h|include/vxmex/(kernel|psi|components|morph)/[^/]+\.h|share/cmake/vxmex/vxmex[A-Za-z]*\.cmake|share/doc/vxmex/COPYING)$' ||
  true)
[ -z "$extra" ] || fail "installed beyond the kernels: $extra"
[ -f "$prefix/include/vxmex/vxmex.h" ] || fail "not installed: the umbrella header vxmex.h"
# The kernels start threads: the package brings Threads::Threads.
grep -q 'find_dependency(Threads)' "$prefix/share/cmake/vxmex/vxmexConfig.cmake" &&
  grep -q 'INTERFACE_LINK_LIBRARIES "Threads::Threads"' "$prefix/share/cmake/vxmex/vxmexTargets.cmake" ||
  fail "the package does not link Threads::Threads"
"$cmake" --install "$build" --prefix "$work/full" > /dev/null
[ "$(cd "$prefix" && find . -type f | sort)" = "$(cd "$work/full" && find . -type f | sort)" ] ||
  fail "the build tree installs other files than the kernels-only tree"

# Whether the header at this path (below include/) is held to the strict
# flags: kernel/, the listed modules, and the umbrella when all are.
all_strict=yes
for m in psi components morph; do
  case " $strict_modules " in *" $m "*) ;; *) all_strict=no ;; esac
done
is_strict() {
  case "$1" in
    vxmex/kernel/*) return 0 ;;
    vxmex/vxmex.h) [ "$all_strict" = yes ] ;;
    *) folder=${1#vxmex/}; folder=${folder%%/*}
       case " $strict_modules " in *" $folder "*) return 0 ;; esac
       return 1 ;;
  esac
}

# Each installed header compiles alone, with the prefix as the only include
# root: none needs mex.h or the repository.
for header in $(cd "$prefix/include" && find vxmex -name '*.h' | sort); do
  flags=""
  is_strict "$header" && flags=$strict
  printf '#include <%s>\n' "$header" |
    "$cxx" -std=c++17 -fsyntax-only $flags -I"$prefix/include" -x c++ - ||
    fail "$header does not compile alone${flags:+ with $strict}"
  if [ "$arm" = arm ] && [ -n "$flags" ]; then
    printf '#include <%s>\n' "$header" |
      "$cxx" --target=aarch64-linux-gnu -std=c++17 -fsyntax-only $flags -I"$prefix/include" -x c++ - ||
      fail "$header does not compile for ARM with $strict"
  fi
done

"$cmake" -S "$src/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DVX_STRICT="$strict" -DVX_STRICT_MODULES="$strict_modules" > /dev/null
"$cmake" --build "$work/consumer" --verbose > "$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log" >&2; fail "the consumer does not build"; }
! grep -q -- "-isystem *$prefix" "$work/consumer.log" || fail "the installed headers came in through -isystem"
"$work/consumer/consumer"

# The consumer's strict sources, for ARM.
if [ "$arm" = arm ]; then
  sources=""
  for m in $strict_modules; do sources="$sources ${m}_entries.cpp"; done
  [ "$all_strict" = yes ] && sources="$sources consumer.cpp"
  for f in $sources; do
    "$cxx" --target=aarch64-linux-gnu -std=c++17 -fsyntax-only $strict -I"$prefix/include" \
      "$src/tests/consumer/$f" || fail "$f does not compile for ARM with $strict"
  done
fi
# The README's C++ example (the indented block of its section "Using the
# kernels in C++" that starts with an #include) compiles, with the strict
# flags once every module is held to them, and prints what the README says.
awk '/^## Using the kernels in C\+\+/ { on = 1; next }
     on && /^## / { exit }
     on && /^    #include/ { code = 1 }
     code && /^[^ ]/ { exit }
     code { sub(/^    /, ""); print }' "$src/README.md" > "$work/example.cpp"
grep -q 'main()' "$work/example.cpp" || fail "README: no C++ example in \"Using the kernels in C++\""
flags="-Wall -Wextra -Werror"
[ "$all_strict" = yes ] && flags=$strict
"$cxx" -std=c++17 $flags -I"$prefix/include" "$work/example.cpp" -o "$work/example" -pthread ||
  fail "the README's C++ example does not compile with $flags"
said=$(sed -n '/^## Using the kernels in C++/,/^## /s/^prints `\([^`]*\)`.*/\1/p' "$src/README.md")
[ -n "$said" ] || fail "README: the C++ example says nothing of what it prints"
printed=$("$work/example")
[ "$printed" = "$said" ] || fail "the README's C++ example prints \"$printed\", the README says \"$said\""

[ "$all_strict" = yes ] || echo "not held to the strict flags yet: the modules outside \"$strict_modules\""
