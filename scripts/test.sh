#!/bin/sh
# Installs what is missing, builds the notifier with its tests and runs every test through CTest:
# first the regular build, then the same suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, together with the fuzz targets, each run for a bounded time; then
# the Windows build, cross-built with MinGW-w64, with its tests run under Wine, against the pinned
# Qt for Windows (CADDELOW_WINDOWS_QT, or the one scripts/build-windows-qt.sh built, here if need
# be).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)

scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs")

CC=clang CXX=clang++ scripts/build.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug \
    -DCADDELOW_SANITIZE=ON -DCADDELOW_FUZZ=ON
(cd build-sanitize && ctest --output-on-failure -j"$jobs")

# The Windows part: the pinned Qt for Windows from CADDELOW_WINDOWS_QT or the cache; without it,
# built once into the cache. Skipped, with one line that says why, when there is none and none can
# be built (no network, say), or when CADDELOW_WINDOWS_QT names none (e.g. "none").
why=$(mktemp)
qt_status=0
qt=$(scripts/windows-qt.sh 2>"$why") || qt_status=$?
# A CADDELOW_WINDOWS_QT that is not the pinned archive is set aside in one line.
grep '^Not using' "$why" || true
if [ "$qt_status" -eq 1 ]; then
    echo "No pinned Qt for Windows at hand: building it once from Debian's qt6-base source into" \
        "the cache, about 20 minutes on 15 cores, 90 on two (or set CADDELOW_WINDOWS_QT to the" \
        "pinned archive, or to none)"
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
