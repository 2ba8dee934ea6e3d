#!/bin/sh
# Builds and runs the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -G Ninja -DKAVLIN_WERROR=ON -DKAVLIN_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j2
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j2
