#!/bin/sh
# Makes the throw-away Wine prefix that the Windows tests of one run share: removed and booted
# anew (about 18 s), so that nothing one run left behind reaches the next.
# Usage: make-prefix.sh <prefix>
set -eu
prefix=$1
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
[ -d "$prefix" ] && wineserver -k 2>/dev/null || true
rm -rf "$prefix"
unset DISPLAY
wineboot --init >/dev/null 2>&1 || true
# The registry reaches the disk when the prefix's server ends.
wineserver -w
[ -f "$prefix/system.reg" ] || { echo "FAIL: wineboot made no prefix in $prefix"; exit 1; }
echo "PASS: a fresh Wine prefix in $prefix"
