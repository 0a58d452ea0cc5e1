#!/bin/sh
# Reads the hardening back from built Windows binaries, from their PE headers: the image may be
# placed anywhere (DYNAMIC_BASE, with the relocations that make it possible), anywhere in the
# 64-bit address space (HIGH_ENTROPY_VA), and its data is never run as code (NX_COMPAT).
# usage: pe_test.sh OBJDUMP BINARY...
set -eu
objdump=$1
shift
status=0
fail() { echo "pe_test: $1: $2" >&2; status=1; }

for binary in "$@"; do
    headers=$("$objdump" --private-headers "$binary")
    echo "$headers" | grep -q '^Magic.*020b' || fail "$binary" "not a 64-bit image (PE32+)"
    for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
        echo "$headers" | grep -qw "$flag" || fail "$binary" "no $flag"
    done
    echo "$headers" | grep -Eq '^Entry 5 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Base Relocation Directory' ||
        fail "$binary" "no relocations: it can only load at its preferred address"
done
exit $status
