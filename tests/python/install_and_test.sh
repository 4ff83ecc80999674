#!/bin/sh
# Makes a fresh virtual environment on the system's Python and its NumPy
# and SciPy, installs the package from the source tree without network
# (the README's lines), and runs its tests: the suites under python/tests,
# the docstrings' examples and the README's Python examples.
# Usage: install_and_test.sh SOURCE_DIR VENV_DIR MEX_CALL
set -eu
src=$1
venv=$2
export VXMEX_MEX_CALL=$3
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
cd "$src"
PIP_NO_INDEX=1 "$venv/bin/pip" install --quiet --no-build-isolation ./python
# Run from outside the source tree, so that the installed package is tested.
cd "$venv"
VXMEX_README="$src/README.md" "$venv/bin/python" -m pytest -q -p no:cacheprovider "$src/python/tests"
