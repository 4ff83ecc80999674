#!/bin/sh
# Runs the README's Octave package install as written: its shell lines in a
# copy of the sources (so that dist/ is written there), with a temporary
# HOME, then its Octave lines in a fresh octave-cli, whose `pkg test vxmex`
# must pass every test, and last `pkg uninstall vxmex`.
# Usage: readme_install.sh SOURCE_DIR
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

# The indented lines of the Octave paragraph of the install section,
# without their comments.
awk '/^\*\*GNU Octave \(>= 7\), as a package\.\*\*/ { on = 1; next }
     on && (/^\*\*/ || /^## /) { exit }
     on && /^    [^ ]/ { sub(/^    /, ""); print }' "$src/README.md" > "$work/lines"
grep -E '^(scripts/|octave-cli )' "$work/lines" | sed 's/  *#.*$//' > "$work/commands"
grep -vE '^(scripts/|octave-cli )' "$work/lines" | sed 's/  *%.*$//' > "$work/session.m"
grep -q '^scripts/package.sh' "$work/commands" || fail "README: no scripts/package.sh line"
grep -q 'pkg install' "$work/commands" || fail "README: no pkg install line"
grep -q '^pkg test vxmex$' "$work/session.m" || fail "README: no pkg test vxmex line"

mkdir "$work/clone" "$work/home"
# Octave reads the temporary HOME's .octaverc in every session below, so
# that the package goes to a prefix and lists of the test's own, also as
# root (whose default is the machine-wide prefix).
cat > "$work/home/.octaverc" <<EOF_RC
pkg prefix $work/pkg $work/pkg
pkg local_list $work/local_list
pkg global_list $work/global_list
EOF_RC
(cd "$src" && git ls-files -z | tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$work/clone"
while IFS= read -r command; do
  (cd "$work/clone" && HOME=$work/home eval "$command") > "$work/log" 2>&1 ||
    { cat "$work/log" >&2; fail "README command failed: $command"; }
done < "$work/commands"

cd "$work/home"
HOME=$work/home octave-cli --no-gui --no-site-file --no-history --quiet --no-window-system \
  --eval "$(cat "$work/session.m")" > "$work/log" 2>&1 || { cat "$work/log" >&2; fail "the README's session failed"; }
grep -q 'vx_components\.mex' "$work/log" || { cat "$work/log" >&2; fail "help vx_components shows no module"; }
passed=$(sed -n 's/^ *PASS *\([0-9][0-9]*\).*/\1/p' "$work/log")
failed=$(sed -n 's/^ *FAIL *\([0-9][0-9]*\).*/\1/p' "$work/log")
[ -n "$passed" ] && [ "$passed" -gt 0 ] && [ "$failed" = 0 ] ||
  { cat "$work/log" >&2; fail "pkg test vxmex: $passed passed, $failed failed"; }
HOME=$work/home octave-cli --no-gui --no-site-file --no-history --quiet --no-window-system \
  --eval 'pkg uninstall vxmex; l = pkg ("list"); exit (any (cellfun (@(p) strcmp (p.name, "vxmex"), l)))' \
  > "$work/log" 2>&1 ||
  { cat "$work/log" >&2; fail "pkg uninstall vxmex left the package installed"; }
echo "README install: pkg test vxmex passed $passed tests"
