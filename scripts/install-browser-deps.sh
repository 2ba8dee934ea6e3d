#!/bin/sh
# Installs what the browser test needs on Debian 12: headless Chromium, its
# WebDriver and the Python bindings for Debian's own python3. Safe to run
# again; a no-op when everything is present.
set -eu
if [ -x /usr/bin/chromium ] && [ -x /usr/bin/chromedriver ] &&
  /usr/bin/python3 -c 'import selenium' 2>/dev/null; then
  exit 0
fi
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  chromium chromium-driver python3-selenium fonts-dejavu-core >/dev/null
