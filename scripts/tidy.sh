#!/bin/sh
# clang-tidy (.clang-tidy: bugprone-* and performance-*) over every C++
# file of the native build's compile database, in parallel on every core;
# a warning fails the run. Configures build/ (preset "native") when it has
# no compile database yet.
set -eu
cd "$(dirname "$0")/.."
[ -f build/compile_commands.json ] || {
  . scripts/build-env.sh
  cmake --preset native >/dev/null
}
# The generated sources of the build tree are not ours to tidy; GCC-only
# warning options in the database are unknown to clang.
run-clang-tidy -p build -j "$(nproc)" -quiet \
  -extra-arg=-Wno-unknown-warning-option \
  "^$PWD/(src|tests|devserver|docgen)/" >build/tidy.log 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' build/tidy.log | grep -v '^clang-tidy-' | grep -E 'error|warning|note' -A3 >&2
  exit 1
}
echo "clang-tidy: no warnings"
