#!/bin/sh
# Runs one fuzz target for a bounded time and says how far it got: the coverage edges it reached,
# how many inputs it ran, and how many functions of the notifier's own code (the given source
# file) its inputs reached. None fails the run: the core library would not be instrumented, and
# the fuzzer would be mutating blind.
# Usage: run-fuzz-target.sh <fuzzer> <seconds> <found-dir> <seed-corpus> <library-source-file>
set -u
fuzzer=$1 seconds=$2 found=$3 corpus=$4 library_source=$5
mkdir -p "$found"
log="$found/last-run.log"
status=0
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -print_coverage=1 -artifact_prefix="$found/" "$found" "$corpus" >"$log" 2>&1 || status=$?
grep -v 'COVERED_FUNC' "$log" | tail -n 20
edges=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
runs=$(grep 'stat::number_of_executed_units' "$log" | awk '{print $2}')
reached=$(grep '^COVERED_FUNC' "$log" | grep -c "$library_source:") || true
echo "edges: ${edges:-0}, executions: ${runs:-0}, functions of $library_source reached: $reached"
[ "$status" -eq 0 ] || exit "$status"
if [ "$reached" -eq 0 ]; then
    echo "FAIL: the fuzzer sees none of $library_source: the core library is not instrumented"
    exit 1
fi
