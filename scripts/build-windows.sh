#!/bin/sh
# Cross-builds the notifier and its tests for Windows (x86_64, MinGW-w64) into the given folder
# (default: build-windows), against the Qt for Windows that scripts/windows-qt.sh finds.
# Usage: scripts/build-windows.sh [build-dir] [extra cmake arguments...]
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
[ $# -gt 0 ] && shift
qt=$(scripts/windows-qt.sh)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_AUTORCC_OPTIONS=--no-zstd "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
