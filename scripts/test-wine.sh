#!/bin/sh
# The Windows program proved under Wine: cross-builds build-win/ (preset
# "wine": the program, its short-limit copy and the Windows layer's own
# tests, with scripts/wine-run.sh as CTest's emulator) and runs the Windows
# layer's tests; then runs the behaviour tests of the native test program
# (build/, preset "native", built once for both) against
# build-win/kavlin-agent.exe, which they are told to start through
# scripts/wine-run.sh when they run; then stops the Wine server that the
# runs started.
set -eu
cd "$(dirname "$0")/.."
. scripts/build-env.sh
. scripts/wine.sh
[ -n "$WINE" ] || { echo "Wine is not installed" >&2; exit 1; }
cmake --preset wine
cmake --build --preset wine
cmake --preset native >/dev/null
cmake --build --preset native --target kavlin_tests

stop_wine() {
  WINEPREFIX="$PWD/build-win/wineprefix" "$WINESERVER" -k 2>/dev/null || true
}
trap stop_wine EXIT
status=0
ctest --preset wine-layer || status=1
# Now and then Wine itself fails to start a program (exit status 1, nothing
# written, about one start in two thousand, more on a loaded machine), so a
# behaviour test that fails is run once more (the preset repeats it until it
# passes, twice at most); one that fails twice fails the run. The output
# keeps the first failure for a reader to see.
ctest --preset wine || status=1
exit $status
