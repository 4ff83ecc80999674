#!/bin/sh
# Checks an i386 module file: ELF32 for Intel 80386, exports exactly
# mexFunction@@MEX and mexVersion@@MEX, the libraries the host loads
# beside it, and every host call bound at v7.0.
set -eu
f=$1
fail() { echo "$f: $*" >&2; exit 1; }
[ -f "$f" ] || fail "missing"
h=$(readelf -h "$f")
echo "$h" | grep -q 'Class:[[:space:]]*ELF32' || fail "not ELF32"
echo "$h" | grep -q 'Machine:[[:space:]]*Intel 80386' || fail "not Intel 80386"

syms=$(readelf --dyn-syms -W "$f")
exports=$(echo "$syms" | awk '$7 != "UND" && $7 != "ABS" && ($5 == "GLOBAL" || $5 == "WEAK") {print $8}' | sort | tr '\n' ' ')
[ "$exports" = "mexFunction@@MEX mexVersion@@MEX " ] || fail "exports: $exports"

needed=$(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
[ "$needed" = "libmx.so libmex.so libmat.so libm.so.6 libpthread.so.0 libc.so.6 " ] ||
  fail "NEEDED: $needed"

hostrefs=$(echo "$syms" | awk '$7 == "UND" {print $8}' | grep -E '^(mx|mex)[A-Z]' || true)
[ -n "$hostrefs" ] || fail "no host calls"
bad=$(echo "$hostrefs" | grep -v '@v7\.0' || true)
[ -z "$bad" ] || fail "host calls not at v7.0: $bad"
echo "$f: ELF32 i386, exports $exports, NEEDED $needed"
