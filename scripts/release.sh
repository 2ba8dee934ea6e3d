#!/bin/sh
# Release files in dist/, named with the project version from
# CMakeLists.txt, and SHA256SUMS over them (sha256sum's format):
#   kavlin-agent-VERSION-windows-x64.zip      the stripped static .exe,
#                                             README.md, kavlin-agent.txt
#                                             (the manual page as text)
#   kavlin-agent-VERSION-linux-x86_64.tar.gz  the stripped program,
#                                             README.md, the manual page,
#                                             completions/ for bash, zsh, fish
#   kavlin-agent_VERSION_amd64.deb            the program, manual page and
#                                             completions, for apt
#   kavlin-devserver_VERSION_amd64.deb        the local stand-in and its README
# The same commit gives the same bytes in any build directory:
# SOURCE_DATE_EPOCH is the commit's time (it sets every time inside the
# files), the build leaves out its paths and link times
# (KAVLIN_REPRODUCIBLE), archive members are sorted with fixed owners,
# modes and times, and gzip writes no name or time.
# The builds are the presets "release" and "release-win".
# RELEASE_BUILD_DIR (build-release), RELEASE_WIN_BUILD_DIR
# (build-release-win) and RELEASE_DIST_DIR (dist) move the build and the
# output; scripts/reproducible-check.sh uses them to build twice.
set -eu
cd "$(dirname "$0")/.."
build=${RELEASE_BUILD_DIR:-build-release}
winbuild=${RELEASE_WIN_BUILD_DIR:-build-release-win}
dist=${RELEASE_DIST_DIR:-dist}
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
export TZ=UTC
umask 022

. scripts/build-env.sh
cmake --preset release-win -B "$winbuild" >/dev/null
cmake --build "$winbuild" -j2 --target kavlin-agent
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2
# The archives' order and text in the C locale. Set only now: ccache counts
# LC_ALL in a compile's identity (it changes the compiler's messages, never
# its objects), so the compiles above match those of the test builds.
LC_ALL=C
export LC_ALL

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in the CMake cache" >&2; exit 1; }
win=kavlin-agent-$version-windows-x64
lin=kavlin-agent-$version-linux-x86_64

rm -rf "$dist"
mkdir -p "$dist/stage/$win" "$dist/stage/$lin/completions"
x86_64-w64-mingw32-strip -o "$dist/stage/$win/kavlin-agent.exe" "$winbuild/kavlin-agent.exe"
cp README.md "$build/docs/kavlin-agent.txt" "$dist/stage/$win/"
strip -o "$dist/stage/$lin/kavlin-agent" "$build/kavlin-agent"
cp README.md "$build/docs/kavlin-agent.1" "$dist/stage/$lin/"
cp "$build/docs/kavlin-agent.bash" "$build/docs/_kavlin-agent" \
  "$build/docs/kavlin-agent.fish" "$dist/stage/$lin/completions/"

python3 scripts/zip-tree.py "$dist/$win.zip" "$dist/stage" "$win"
tar -C "$dist/stage" --sort=name --format=gnu --owner=0 --group=0 \
  --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" --mode=u+rwX,go=rX \
  -cf - "$lin" | gzip -9n >"$dist/$lin.tar.gz"
rm -rf "$dist/stage"

cpack --config "$build/CPackConfig.cmake" -B "$build/cpack" >/dev/null
cp "$build/cpack/kavlin-agent_${version}_amd64.deb" \
  "$build/cpack/kavlin-devserver_${version}_amd64.deb" "$dist/"

(cd "$dist" && sha256sum -- *.zip *.tar.gz *.deb >SHA256SUMS)
ls -l "$dist"
