#!/bin/sh
# Installs what is missing, builds the notifier with its tests and runs every test through CTest:
# first the regular build, then the same suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, together with the fuzz targets, each run for a bounded time.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)

scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs")

CC=clang CXX=clang++ scripts/build.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug \
    -DCADDELOW_SANITIZE=ON -DCADDELOW_FUZZ=ON
(cd build-sanitize && ctest --output-on-failure -j"$jobs")
