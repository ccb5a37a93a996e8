#!/bin/sh
# Installs what is missing, builds in release mode and prints the benchmark table.
# Usage: bench/run.sh [--quick] [--wine]  (--wine: also the Windows build's idle cost under Wine)
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
if ! command -v jq >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends jq
fi
wine=false
for arg in "$@"; do
    [ "$arg" = --wine ] && wine=true
done
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release
build-bench/bench/caddelow_bench "$@"
if $wine; then
    scripts/build-windows.sh build-windows-bench >/dev/null
    seconds=120
    case " $* " in *" --quick "*) seconds=60 ;; esac
    bench/wine-idle.sh build-windows-bench "$seconds"
fi
