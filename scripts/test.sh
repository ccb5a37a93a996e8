#!/bin/sh
# Installs what is missing, builds the notifier with its tests and runs every test through CTest.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/build.sh build
cd build
ctest --output-on-failure -j"$(nproc)"
