#!/bin/sh
# Cross-builds the notifier and its tests for Windows (x86_64, MinGW-w64) into the given folder
# (default: build-windows), against the pinned Qt for Windows that scripts/windows-qt.sh finds,
# with that archive's own host tools (moc, rcc, uic): the machine's Qt plays no part.
# Usage: scripts/build-windows.sh [build-dir] [extra cmake arguments...]
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
[ $# -gt 0 ] && shift
qt=$(scripts/windows-qt.sh)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt" \
    -DQT_HOST_PATH="$qt/host" -DQT_HOST_PATH_CMAKE_DIR="$qt/host/lib/cmake" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
