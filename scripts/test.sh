#!/bin/sh
# The one test command: installs the dependencies, builds with warnings as
# errors (preset "native"), and runs every test but those of the Windows
# program (scripts/test-wine.sh). The binary ends up at build/kavlin-agent.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-browser-deps.sh
. scripts/build-env.sh
cmake --preset native
cmake --build --preset native
# One test per core: the tests wait on state, not on the clock, so a busy
# machine slows them without failing them.
ctest --preset native -j "$(nproc)"
