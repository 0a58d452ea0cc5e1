#!/bin/sh
# Reads the hardening back from built Linux binaries: an executable is position-independent
# (an ELF of type DYN marked PIE), every binary has its relocations made read-only after start
# (a GNU_RELRO segment) with every symbol bound at start (BIND_NOW), each of its compiled units
# was compiled with -fstack-protector-strong (the compiler's record in the debugging data), and a
# binary named with "checked:" calls the C library's checked variants of string and memory
# functions (_FORTIFY_SOURCE: where the compiler knows a buffer's size it calls __memcpy_chk and
# the like instead). The web-process extension has no call whose size the compiler knows, so it
# has none to show: only its compiler flags speak for it, and lintian judges it the same way.
# usage: elf_test.sh [checked:]BINARY...
set -eu
status=0
fail() { echo "elf_test: $1: $2" >&2; status=1; }

for argument in "$@"; do
    binary=${argument#checked:}
    header=$(readelf --file-header "$binary")
    dynamic=$(readelf --dynamic "$binary")
    echo "$header" | grep -q 'Type: *DYN' || fail "$binary" "not position-independent"
    case "$binary" in
        *.so) ;;
        *) echo "$dynamic" | grep -q 'FLAGS_1.*PIE' || fail "$binary" "not marked PIE" ;;
    esac
    readelf --program-headers --wide "$binary" | grep -q GNU_RELRO || fail "$binary" "no RELRO segment"
    echo "$dynamic" | grep -Eq '\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW' || fail "$binary" "symbols bound lazily"

    producers=$(readelf --debug-dump=info "$binary" 2>/dev/null | grep 'DW_AT_producer.*GNU C' || true)
    [ -n "$producers" ] || fail "$binary" "no compiler record (built without debugging data?)"
    unprotected=$(echo "$producers" | grep -vc -- '-fstack-protector-strong' || true)
    [ "$unprotected" -eq 0 ] || fail "$binary" "$unprotected units without -fstack-protector-strong"

    if [ "$binary" != "$argument" ]; then
        readelf --dyn-syms --wide "$binary" | grep -q ' UND __[a-z0-9_]*_chk@' ||
            fail "$binary" "calls no checked C library function (built without _FORTIFY_SOURCE?)"
    fi
done
exit $status
