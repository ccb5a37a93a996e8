#!/bin/sh
# Checks that a Linux program carries every hardening that this release's dpkg-buildflags gives a
# package built with hardening=+all, as hardening-check (devscripts) sees it.
#
# Two items show in a program only where its code gives them something to do: fortified
# functions in a libc call whose buffer size the compiler knows, stack-clash probes in a frame
# larger than a page. For those, hardening-check's "nothing to see" verdict passes too, and is
# named in the output; with a build tree given, its compile flags must then carry the option.
# Control-flow protection is seen in the program's code where the C library cannot mark it.
#
# Usage: check-hardening.sh <program> [build-dir]
set -eu
program=$1 build=${2:-}
fail() { echo "FAIL: $*"; exit 1; }
command -v hardening-check >/dev/null 2>&1 || fail "hardening-check (devscripts) is not installed"
command -v dpkg-buildflags >/dev/null 2>&1 || fail "dpkg-buildflags (dpkg-dev) is not installed"

features=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --query-features hardening 2>/dev/null |
    awk '/^Feature:/ { f = $2 } /^Enabled: yes/ { print f }')
report=$(hardening-check "$program" 2>&1 || true)
verdict() { printf '%s\n' "$report" | sed -n "s/^ *$1: //p"; }
checked=""
seen_nothing=""
for feature in $features; do
    flag=""
    case $feature in
    pie) item="Position Independent Executable" ;;
    stackprotector) item="Stack protected" ;;
    fortify) item="Fortify Source functions" flag=-D_FORTIFY_SOURCE= ;;
    relro) item="Read-only relocations" ;;
    bindnow) item="Immediate binding" ;;
    stackclash) item="Stack clash protection" flag=-fstack-clash-protection ;;
    branch) item="Control flow integrity" flag=-fcf-protection ;;
    *) continue ;; # format, stackprotectorstrong: compile-time only
    esac
    result=$(verdict "$item")
    [ -n "$result" ] || fail "hardening-check does not report \"$item\" on $program: $report"
    case $result in
    yes*) ;;
    "unknown, no protectable libc functions used" | "no, only unprotected functions found!" | \
        "unknown, no -fstack-clash-protection instructions found")
        [ -n "$flag" ] || fail "$item: $result"
        how="nothing in the code for it to see"
        if [ -n "$build" ]; then
            grep -qe "$flag" "$build/src/CMakeFiles/caddelow_core.dir/flags.make" ||
                fail "$item: $result, and the build's flags lack $flag"
            how="compiled with $flag"
        fi
        seen_nothing="$seen_nothing; $item: $result ($how)"
        ;;
    "no, not found!")
        # The linker marks a program as built for control-flow protection only when every object
        # it links is marked, the C library's start files too: where those are not (Debian 13's),
        # no program is marked, Debian's own neither. The program's code shows it instead: its
        # functions begin with the landing instruction that -fcf-protection puts there.
        [ "$feature" = branch ] || fail "$item: $result"
        crti=$(${CXX:-c++} -print-file-name=crti.o)
        if readelf -n "$crti" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK'; then
            fail "$item: $result"
        fi
        landings=$(objdump -d "$program" | grep -c 'endbr64' || true)
        [ "$landings" -gt 0 ] || fail "$item: $result, and no function has a landing instruction"
        seen_nothing="$seen_nothing; $item: unmarked, as the C library's start files are not ($landings landing instructions)"
        ;;
    *) fail "$item: $result" ;;
    esac
    checked="$checked, $item"
done
[ -n "$checked" ] || fail "dpkg-buildflags offers no hardening feature"
echo "PASS: $(basename "$program") has what dpkg-buildflags offers:${checked#,}${seen_nothing}"
