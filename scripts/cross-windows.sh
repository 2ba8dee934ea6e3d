#!/bin/sh
# Cross-compiles the program for Windows x64 with MinGW-w64 into build-win/,
# one statically linked kavlin-agent.exe. When Wine is installed, the
# program is then started once to prove that it runs: --version and --help.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-win -G Ninja -DKAVLIN_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build-win -j2

# Only DLLs on the system's known-DLL list, which Windows always loads from
# its own folder, may be in the import table: any other DLL imported by
# name is searched for in the program's folder first. winhttp.dll and
# bcrypt.dll are delay-loaded from the system folder instead
# (cmake/delay_import.cmake).
imports=$(x86_64-w64-mingw32-objdump -p build-win/kavlin-agent.exe |
  sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
for dll in $imports; do
  case "$dll" in
    kernel32.dll | advapi32.dll | shell32.dll | msvcrt.dll | ws2_32.dll) ;;
    *) echo "unexpected DLL import: $dll" >&2; exit 1 ;;
  esac
done

WINE=
for w in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$w" >/dev/null 2>&1; then WINE=$w; break; fi
done
if [ -n "$WINE" ]; then
  export WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all
  expected=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win/CMakeCache.txt)
  version=$("$WINE" build-win/kavlin-agent.exe --version 2>/dev/null)
  [ -n "$expected" ] && [ "$version" = "$expected" ] || { echo "--version under Wine: '$version'" >&2; exit 1; }
  first=$("$WINE" build-win/kavlin-agent.exe --help 2>/dev/null | head -n 1)
  case "$first" in
    "kavlin-agent — connect to an existing Orlim Kavlin Agent over HTTPS") ;;
    *) echo "--help under Wine: '$first'" >&2; exit 1 ;;
  esac
  echo "Windows build runs under Wine: --version and --help"
else
  echo "Wine not installed; the Windows build was linked but not run"
fi
