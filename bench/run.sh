#!/bin/sh
# Installs what is missing, builds in release mode and prints the benchmark table.
# Usage: bench/run.sh [--quick]
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
if ! command -v jq >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends jq
fi
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release
build-bench/bench/caddelow_bench "$@"
