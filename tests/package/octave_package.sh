#!/bin/sh
# Makes the Octave package and uses it as a new user would: pkg install into
# a temporary prefix (a temporary HOME, with make and CMake out of reach, as
# on a machine with only octave and liboctave-dev), then, in a fresh
# octave-cli, load, help, results and messages against the CMake-built
# modules, the package's self-test, unload and uninstall.
# Usage: octave_package.sh SOURCE_DIR CMAKE_OCTAVE_DIR VERSION
set -eu
src=$1
built=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tarball=$("$src/scripts/package.sh" "$work/dist")
[ "$tarball" = "$work/dist/vxmex-$version.tar.gz" ] || {
  echo "package.sh wrote $tarball, not vxmex-$version.tar.gz" >&2
  exit 1
}
mkdir "$work/bin" "$work/home"
for tool in make cmake ctest; do
  printf '#!/bin/sh\necho "%s is not needed to install the package" >&2\nexit 1\n' "$tool" \
    > "$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
cd "$work"
for step in install check; do
  HOME=$work/home PATH=$work/bin:$PATH \
    octave-cli --no-gui --norc --no-history --quiet --no-window-system \
    "$src/tests/package/installed_package.m" "$step" "$work" "$tarball" "$src" "$built" "$version"
done
