#!/bin/sh
# Checks that Windows programs keep what Windows hardens a program with (ASLR with a 64-bit
# address space, DEP) and carry the stack protector: the linker's flags in the PE header, and the
# protector's guard and failure handler linked in (in a program not yet stripped).
# Usage: check-pe-hardening.sh <objdump> <nm> <program.exe>...
set -eu
objdump=$1 nm=$2
shift 2
fail() { echo "FAIL: $*"; exit 1; }
for program in "$@"; do
    name=$(basename "$program")
    characteristics=$("$objdump" -p "$program" | sed -n '/^DllCharacteristics/,/^[A-Z]/p')
    [ -n "$characteristics" ] || fail "$name: objdump shows no DllCharacteristics"
    for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
        printf '%s\n' "$characteristics" | grep -qw "$flag" || fail "$name lacks $flag"
    done
    symbols=$("$nm" "$program")
    for symbol in __stack_chk_guard __stack_chk_fail; do
        printf '%s\n' "$symbols" | grep -q " $symbol\$" || fail "$name has no stack protector ($symbol)"
    done
    "$objdump" -p "$program" | grep -qi 'DLL Name: libssp' && fail "$name needs libssp's DLL"
    echo "PASS: $name: ASLR, high-entropy ASLR, DEP, the stack protector linked in"
done
