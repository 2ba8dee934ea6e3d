#!/bin/sh
# Release archives in dist/, named with the project version from
# CMakeLists.txt:
#   kavlin-agent-VERSION-windows-x64.zip     the stripped static .exe, README.md
#   kavlin-agent-VERSION-linux-x86_64.tar.gz the stripped program, README.md
# each with a .sha256 file beside it (sha256sum's format). The Windows
# program comes from the cross build (scripts/cross-windows.sh), the Linux
# one from a Release build in build-release/ (preset "release").
set -eu
cd "$(dirname "$0")/.."
scripts/cross-windows.sh
cmake --preset release
cmake --build --preset release

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release/CMakeCache.txt)
[ -n "$version" ] || { echo "no project version in the CMake cache" >&2; exit 1; }
win=kavlin-agent-$version-windows-x64
lin=kavlin-agent-$version-linux-x86_64

rm -rf dist
mkdir -p "dist/stage/$win" "dist/stage/$lin"
x86_64-w64-mingw32-strip -o "dist/stage/$win/kavlin-agent.exe" build-win/kavlin-agent.exe
strip -o "dist/stage/$lin/kavlin-agent" build-release/kavlin-agent
cp README.md "dist/stage/$win/"
cp README.md "dist/stage/$lin/"

(cd dist/stage && python3 -m zipfile -c "../$win.zip" "$win")
tar -C dist/stage --owner=0 --group=0 --numeric-owner -czf "dist/$lin.tar.gz" "$lin"
rm -rf dist/stage
(cd dist && for f in "$win.zip" "$lin.tar.gz"; do sha256sum "$f" >"$f.sha256"; done)
ls -l dist
