#!/bin/sh
# The one test command: installs the dependencies, builds with warnings as
# errors, and runs every test. The binary ends up at build/kavlin-agent.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-browser-deps.sh
cmake -S . -B build -G Ninja -DKAVLIN_WERROR=ON
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2
