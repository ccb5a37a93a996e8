#!/bin/sh
# Configures and builds the notifier into the given folder (default: build).
# Usage: scripts/build.sh [build-dir] [extra cmake arguments...]
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build}
[ $# -gt 0 ] && shift
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
