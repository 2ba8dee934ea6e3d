#!/bin/sh
# Builds and runs the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ (preset "asan").
set -eu
cd "$(dirname "$0")/.."
. scripts/build-env.sh
cmake --preset asan
cmake --build --preset asan
ctest --preset asan
