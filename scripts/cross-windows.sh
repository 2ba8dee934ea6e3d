#!/bin/sh
# Cross-compiles the program for Windows x64 with MinGW-w64 into build-win/
# (preset "win"), one statically linked kavlin-agent.exe, and checks its
# imports, version resource and manifest. When Wine is
# installed, the program is then started once to prove that it runs:
# --version and --help.
set -eu
cd "$(dirname "$0")/.."
. scripts/build-env.sh
cmake --preset win
cmake --build --preset win --target kavlin-agent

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

# The version resource and the manifest, read back from the file.
expected=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win/CMakeCache.txt)
scripts/check-windows-exe.py build-win/kavlin-agent.exe "$expected" >/dev/null

. scripts/wine.sh
if [ -n "$WINE" ]; then
  version=$(scripts/wine-run.sh build-win/kavlin-agent.exe --version 2>/dev/null)
  [ -n "$expected" ] && [ "$version" = "$expected" ] || { echo "--version under Wine: '$version'" >&2; exit 1; }
  first=$(scripts/wine-run.sh build-win/kavlin-agent.exe --help 2>/dev/null | head -n 1)
  case "$first" in
    "kavlin-agent — connect to an existing Orlim Kavlin Agent over HTTPS") ;;
    *) echo "--help under Wine: '$first'" >&2; exit 1 ;;
  esac
  echo "Windows build runs under Wine: --version and --help"
else
  echo "Wine not installed; the Windows build was linked but not run"
fi
