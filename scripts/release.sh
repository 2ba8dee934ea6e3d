#!/bin/sh
# Release files in dist/, named with the project version from
# CMakeLists.txt, and SHA256SUMS over them (sha256sum's format):
#   kavlin-agent-VERSION-windows-x64.zip      the stripped static .exe,
#                                             README.md, kavlin-agent.txt
#                                             (the manual page as text)
#   kavlin-agent-VERSION-windows-x64.msi      the same three files, a
#                                             per-user Windows Installer
#                                             package that puts the program
#                                             on the user's PATH
#                                             (scripts/build-msi.sh)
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
# winget/ (the three files of a winget manifest, version 1.12.0) and
# scoop/kavlin-agent.json name the ZIP and the package with their SHA-256
# and the address they are downloaded from.
# The builds are the presets "release" and "release-win".
#
# Signing. With KAVLIN_SIGN_PKCS12 (a PKCS#12 file with the code-signing
# certificate and its key) and KAVLIN_SIGN_PASSWORD_FILE (a file holding
# its password, which osslsigncode reads itself, so the password is on no
# command line and in no log), the .exe is signed before it goes into the
# ZIP and the package, and then the package is signed: Authenticode, SHA-256,
# the signing time SOURCE_DATE_EPOCH. KAVLIN_SIGN_TIMESTAMP_URL names an
# RFC 3161 time-stamp server; empty, no time stamp is added (and the
# signature, like the rest, is the same on every build). Without
# KAVLIN_SIGN_PKCS12 the files are unsigned, and the script says so.
#
# Settings: KAVLIN_WINGET_ID (Kavlin.KavlinAgent), KAVLIN_DOWNLOAD_URL (the
# folder the files are published in; by default
# DEFAULT_ORIGIN/downloads/kavlin-agent/VERSION), KAVLIN_LICENSE
# (Proprietary). The publisher and the description are the CMake settings
# KAVLIN_PUBLISHER and KAVLIN_DESCRIPTION.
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

sign_pkcs12=${KAVLIN_SIGN_PKCS12:-}
sign_password=${KAVLIN_SIGN_PASSWORD_FILE:-}
sign_timestamp=${KAVLIN_SIGN_TIMESTAMP_URL:-}
if [ -n "$sign_pkcs12" ]; then
  [ -r "$sign_pkcs12" ] && [ -f "$sign_pkcs12" ] ||
    { echo "KAVLIN_SIGN_PKCS12: cannot read $sign_pkcs12" >&2; exit 1; }
  [ -n "$sign_password" ] ||
    { echo "KAVLIN_SIGN_PKCS12 is set, KAVLIN_SIGN_PASSWORD_FILE is not" >&2; exit 1; }
  [ -r "$sign_password" ] && [ -f "$sign_password" ] ||
    { echo "KAVLIN_SIGN_PASSWORD_FILE: cannot read $sign_password" >&2; exit 1; }
  command -v osslsigncode >/dev/null 2>&1 ||
    { echo "signing needs osslsigncode" >&2; exit 1; }
elif [ -n "$sign_password$sign_timestamp" ]; then
  echo "KAVLIN_SIGN_PASSWORD_FILE or KAVLIN_SIGN_TIMESTAMP_URL is set, KAVLIN_SIGN_PKCS12 is not" >&2
  exit 1
else
  echo "release: KAVLIN_SIGN_PKCS12 is not set; the Windows files are not signed" >&2
fi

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
setting() { sed -n "s/^$1:[A-Z]*=//p" "$winbuild/CMakeCache.txt"; }
publisher=$(setting KAVLIN_PUBLISHER)
description=$(setting KAVLIN_DESCRIPTION)
origin=$(setting KAVLIN_DEFAULT_ORIGIN)
download=${KAVLIN_DOWNLOAD_URL:-$origin/downloads/kavlin-agent/$version}

# sign IN OUT: Authenticode, or a copy when unsigned. Without a time stamp
# the signing time is SOURCE_DATE_EPOCH, so the signature is the same on
# every build; with one, the time is the time-stamp server's.
sign() {
  if [ -z "$sign_pkcs12" ]; then
    cp "$1" "$2"
    return
  fi
  in=$1 out=$2
  set -- -pkcs12 "$sign_pkcs12" -readpass "$sign_password" -h sha256 \
    -n kavlin-agent -i "$origin"
  if [ -n "$sign_timestamp" ]; then
    set -- "$@" -ts "$sign_timestamp"
  else
    set -- "$@" -time "$SOURCE_DATE_EPOCH"
  fi
  rm -f "$out"
  osslsigncode sign "$@" -in "$in" -out "$out" >"$dist/sign.log" 2>&1 ||
    { cat "$dist/sign.log" >&2; echo "signing $(basename "$out") failed" >&2; exit 1; }
  rm -f "$dist/sign.log"
}

rm -rf "$dist"
mkdir -p "$dist/stage/$win" "$dist/stage/$lin/completions"
x86_64-w64-mingw32-strip -o "$dist/stage/kavlin-agent.exe" "$winbuild/kavlin-agent.exe"
sign "$dist/stage/kavlin-agent.exe" "$dist/stage/$win/kavlin-agent.exe"
rm "$dist/stage/kavlin-agent.exe"
cp README.md "$build/docs/kavlin-agent.txt" "$dist/stage/$win/"
strip -o "$dist/stage/$lin/kavlin-agent" "$build/kavlin-agent"
cp README.md "$build/docs/kavlin-agent.1" "$dist/stage/$lin/"
cp "$build/docs/kavlin-agent.bash" "$build/docs/_kavlin-agent" \
  "$build/docs/kavlin-agent.fish" "$dist/stage/$lin/completions/"

python3 scripts/zip-tree.py "$dist/$win.zip" "$dist/stage" "$win"
scripts/build-msi.sh --out "$dist/stage/$win.msi" --version "$version" \
  --publisher "$publisher" --url "$origin" --description "$description" \
  "$dist/stage/$win/kavlin-agent.exe" "$dist/stage/$win/kavlin-agent.txt" \
  "$dist/stage/$win/README.md"
sign "$dist/stage/$win.msi" "$dist/$win.msi"
tar -C "$dist/stage" --sort=name --format=gnu --owner=0 --group=0 \
  --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" --mode=u+rwX,go=rX \
  -cf - "$lin" | gzip -9n >"$dist/$lin.tar.gz"
rm -rf "$dist/stage"

cpack --config "$build/CPackConfig.cmake" -B "$build/cpack" >/dev/null
cp "$build/cpack/kavlin-agent_${version}_amd64.deb" \
  "$build/cpack/kavlin-devserver_${version}_amd64.deb" "$dist/"

KAVLIN_WINGET_ID=${KAVLIN_WINGET_ID:-Kavlin.KavlinAgent} \
  KAVLIN_DOWNLOAD_URL=$download KAVLIN_LICENSE=${KAVLIN_LICENSE:-Proprietary} \
  KAVLIN_PUBLISHER=$publisher KAVLIN_DESCRIPTION=$description \
  KAVLIN_HOMEPAGE=$origin scripts/write-manifests.py "$dist" "$version"

(cd "$dist" && sha256sum -- *.zip *.msi *.tar.gz *.deb >SHA256SUMS)
ls -lR "$dist"
