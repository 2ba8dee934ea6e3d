#!/bin/sh
# The Windows program proved under Wine: cross-builds build-win/ with Wine
# (scripts/wine-run.sh) as CTest's emulator, so that the Windows layer's own
# tests run; builds in build-wine/ the behaviour tests pointed at
# build-win/kavlin-agent.exe; runs every test labelled "wine" in both; then
# stops the Wine server that the runs started.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
# With ccache, rebuilds of the two trees reuse earlier compiles (also those
# of other checkouts below the same base directory).
launcher=
if command -v ccache >/dev/null 2>&1; then
  CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  export CCACHE_BASEDIR
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086 # $launcher is empty or two separate options
cmake -S . -B build-win -G Ninja -DKAVLIN_WERROR=ON $launcher \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run.sh"
cmake --build build-win -j2
# shellcheck disable=SC2086
cmake -S . -B build-wine -G Ninja -DKAVLIN_WERROR=ON $launcher \
  -DKAVLIN_WINDOWS_PROGRAM="$root/build-win/kavlin-agent.exe"
cmake --build build-wine -j2 --target kavlin_wine_tests

stop_wine() {
  WINESERVER=/usr/lib/wine/wineserver
  command -v wineserver >/dev/null 2>&1 && WINESERVER=wineserver
  WINEPREFIX="$root/build-win/wineprefix" "$WINESERVER" -k 2>/dev/null || true
}
trap stop_wine EXIT
status=0
ctest --test-dir build-win -L wine --output-on-failure -j2 || status=1
# Now and then Wine itself fails to start a program (exit status 1, nothing
# written, about one start in two thousand, more on a loaded machine), so a
# behaviour test that fails is run once more; one that fails twice fails the
# run. The output keeps the first failure for a reader to see.
ctest --test-dir build-wine -L wine --output-on-failure -j2 \
  --repeat until-pass:2 || status=1
exit $status
