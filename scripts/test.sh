#!/bin/sh
# Installs what is missing, builds the notifier with its tests and runs every test through CTest:
# first the regular build, then the same suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, together with the fuzz targets, each run for a bounded time; then
# the Windows build, cross-built with MinGW-w64, with its tests run under Wine, against a Qt for
# Windows of this machine's Qt version (CADDELOW_WINDOWS_QT, or one that
# scripts/build-windows-qt.sh built, here if need be).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)

scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs")

CC=clang CXX=clang++ scripts/build.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug \
    -DCADDELOW_SANITIZE=ON -DCADDELOW_FUZZ=ON
(cd build-sanitize && ctest --output-on-failure -j"$jobs")

# The Windows part: a Qt for Windows of this machine's Qt version from CADDELOW_WINDOWS_QT; without
# one, one built once from Debian's source into the cache folder. Skipped, with one line that says
# why, when there is none and none can be built (no network, say), or when CADDELOW_WINDOWS_QT
# names none (e.g. "none").
why=$(mktemp)
qt_status=0
qt=$(scripts/windows-qt.sh 2>"$why") || qt_status=$?
# A CADDELOW_WINDOWS_QT of another version is set aside in one line.
grep '^Not using' "$why" || true
if [ "$qt_status" -eq 1 ]; then
    echo "No Qt $(sed -n 's/^no Qt \([0-9.]*\) for Windows.*/\1/p' "$why") for Windows at hand:" \
        "building one from Debian's qt6-base source, 40 to 80 minutes on two cores (once; set" \
        "CADDELOW_WINDOWS_QT to a Qt for Windows of that version, or to none)"
    qt_log=$(mktemp)
    if scripts/build-windows-qt.sh >"$qt_log" 2>&1; then
        tail -n 1 "$qt_log"
        qt_status=0
        qt=$(CADDELOW_WINDOWS_QT='' scripts/windows-qt.sh 2>"$why") || qt_status=$?
    else
        echo "no Qt for Windows, and it could not be built: $(tail -n 1 "$qt_log")" >"$why"
    fi
    rm -f "$qt_log"
fi
if [ "$qt_status" -eq 0 ]; then
    rm -f "$why"
    windows_start=$(date +%s)
    CADDELOW_WINDOWS_QT="$qt" scripts/build-windows.sh build-windows
    (cd build-windows && ctest --output-on-failure -j"$jobs")
    echo "The Windows build and its tests under Wine took $(($(date +%s) - windows_start)) s"
else
    echo "SKIPPED: the Windows build and its tests under Wine: $(tail -n 1 "$why")"
    rm -f "$why"
fi
