#!/bin/sh
# Runs a Windows test program under Wine on a virtual desktop of its own: Wine makes no window
# without a display, and some tests need real windows. Ends the prefix's processes afterwards, as
# the desktop they were shown on is gone.
# Usage: run-on-desktop.sh <source-dir> <wine-prefix> <wine-run> <program.exe> [arguments...]
set -eu
src=$1 prefix=$2 wine_run=$3
shift 3
export WINEPREFIX="$prefix"
. "$src/scripts/virtual-desktop.sh"
# The unit tests before may still hold the prefix's server with no desktop.
wineserver -w
trap 'stop_virtual_desktop; wineserver -k 2>/dev/null || true' EXIT INT TERM
start_virtual_desktop
status=0
"$wine_run" "$@" || status=$?
exit $status
