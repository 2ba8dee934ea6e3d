#!/bin/sh
# The browser test on its own: installs headless Chromium and its driver,
# builds both programs, and runs the end-to-end device login through a real
# browser. It also refreshes the screenshot of the approval page that the
# README shows (docs/device-approval.png).
set -eu
cd "$(dirname "$0")/.."
scripts/install-browser-deps.sh
. scripts/build-env.sh
cmake --preset native >/dev/null
cmake --build --preset native --target kavlin-agent kavlin-devserver
mkdir -p docs
/usr/bin/python3 devserver/tests/browser_e2e.py \
  --client build/kavlin-agent --server build/kavlin-devserver \
  --screenshot docs/device-approval.png
