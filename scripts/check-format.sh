#!/bin/sh
# Fails when a tracked C++ file differs from what clang-format makes of it
# (.clang-format), naming each place. Run by CTest as Format.Clean; exits
# 77 (skipped) outside a git checkout, where the tracked files are unknown.
set -eu
cd "$(dirname "$0")/.."
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || {
  echo "not a git checkout: no tracked files to check"
  exit 77
}
git ls-files -z -- '*.cc' '*.h' '*.cpp' '*.hpp' |
  xargs -0 clang-format --dry-run -Werror
