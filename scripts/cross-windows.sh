#!/bin/sh
# Cross-compiles the program for Windows x64 with MinGW-w64 into build-win/.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-win -G Ninja -DKAVLIN_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build-win -j2
