#!/bin/sh
# Installs what is missing, builds the notifier with its tests and runs every test through CTest:
# first the regular build, then the same suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, together with the fuzz targets, each run for a bounded time; then
# the Windows build, cross-built with MinGW-w64, with its tests run under Wine, when a Qt for
# Windows is at hand (CADDELOW_WINDOWS_QT, or one that scripts/build-windows-qt.sh built).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)

scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs")

CC=clang CXX=clang++ scripts/build.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug \
    -DCADDELOW_SANITIZE=ON -DCADDELOW_FUZZ=ON
(cd build-sanitize && ctest --output-on-failure -j"$jobs")

why=$(mktemp)
if scripts/windows-qt.sh >/dev/null 2>"$why"; then
    rm -f "$why"
    windows_start=$(date +%s)
    scripts/build-windows.sh build-windows
    (cd build-windows && ctest --output-on-failure -j"$jobs")
    echo "The Windows build and its tests under Wine took $(($(date +%s) - windows_start)) s"
else
    echo "SKIPPED: the Windows build and its tests under Wine: $(cat "$why"); set" \
        "CADDELOW_WINDOWS_QT to a Qt for Windows (a folder or a .tar.xz) or run" \
        "scripts/build-windows-qt.sh (about 40 minutes)"
    rm -f "$why"
fi
