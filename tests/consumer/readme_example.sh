#!/bin/sh
# Runs the README's C++ example as written: its shell lines (cmake ...) from
# a directory of their own, with a temporary HOME, then a project made of
# its CMake lines and a program that includes the header its comment names,
# configured as the README says.
# Usage: readme_example.sh SOURCE_DIR CXX
set -eu
src=$1
cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

# The indented lines of the C++ paragraph of the install section.
awk '/^\*\*C\+\+, as a header-only library\.\*\*/ { on = 1; next }
     on && (/^\*\*/ || /^## /) { exit }
     on && /^    [^ ]/ { sub(/^    /, ""); print }' "$src/README.md" > "$work/lines"
grep '^cmake ' "$work/lines" > "$work/commands" || fail "README: no cmake command in the C++ section"
grep -v '^cmake ' "$work/lines" | sed 's/  *#.*$//' > "$work/cmake_lines"
grep -q '^find_package(vxmex' "$work/cmake_lines" || fail "README: no find_package(vxmex ...) line"
header=$(sed -n 's/.*#include <\(vxmex\/[^>]*\)>.*/\1/p' "$work/lines" | head -n 1)
[ -n "$header" ] || fail "README: no #include <vxmex/...> in the C++ section"
target=$(sed -n 's/^target_link_libraries(\([A-Za-z_][A-Za-z0-9_]*\) .*/\1/p' "$work/cmake_lines")
[ -n "$target" ] || fail "README: no target_link_libraries line"

# The commands run in a directory of their own, "-S ." (the clone) then
# naming the sources, so that nothing is written beside them.
mkdir "$work/home" "$work/run" "$work/app"
while IFS= read -r command; do
  case $command in
    *' -S . '*) command=$(printf '%s' "$command" | sed "s# -S \. # -S \"$src\" #") ;;
  esac
  (cd "$work/run" && HOME=$work/home CXX=$cxx eval "$command") > "$work/log" 2>&1 ||
    { cat "$work/log" >&2; fail "README command failed: $command"; }
done < "$work/commands"
[ -f "$work/home/.local/include/$header" ] || fail "not installed where the README says: $header"

{
  echo 'cmake_minimum_required(VERSION 3.25)'
  echo "project(readme_example CXX)"
  echo "add_executable($target main.cpp)"
  cat "$work/cmake_lines"
} > "$work/app/CMakeLists.txt"
cat > "$work/app/main.cpp" <<EOF
#include <$header>
#include <cmath>
#include <cstdio>

int main() {
  const double x[2] = {1, 2};
  double y[2];
  const vxmex::Status s = vxmex::psi::digamma(x, 2, y);
  const double gamma = 0.57721566490153286;
  if (s != vxmex::Status::ok || std::fabs(y[0] + gamma) > 1e-15 || std::fabs(y[1] - 1 + gamma) > 1e-15) {
    std::printf("wrong digamma: %.17g %.17g\n", y[0], y[1]);
    return 1;
  }
  return 0;
}
EOF
HOME=$work/home cmake -S "$work/app" -B "$work/app/build" -DCMAKE_PREFIX_PATH="$work/home/.local" \
  -DCMAKE_CXX_COMPILER="$cxx" > "$work/log" 2>&1 || { cat "$work/log" >&2; fail "the README's project does not configure"; }
cmake --build "$work/app/build" > "$work/log" 2>&1 || { cat "$work/log" >&2; fail "the README's project does not build"; }
"$work/app/build/$target"
