#!/bin/sh
# Runs a Windows program of this build under Wine, for the tests: the
# behaviour tests start the program through this script, and CTest uses it
# as the emulator for the Windows build's own tests.
#
#   scripts/wine-run.sh PROGRAM.exe [ARG...]
#
# The Wine prefix lives in the build tree that holds PROGRAM (the directory
# with CMakeCache.txt), served by one persistent wineserver. Each Wine boot
# writes the prefix's own APPDATA, LOCALAPPDATA and USERPROFILE into
# HKCU\Volatile Environment, which would override the caller's; they are
# removed there after every server start, so each run takes them from its
# own environment, and parallel runs cannot disturb each other. A test that
# sets the Linux variables (HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME) gets the
# matching Windows folders on the same directories.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM.exe [ARG...]" >&2; exit 125; }

. "$(dirname "$0")/wine.sh"
[ -n "$WINE" ] || { echo "wine-run: Wine is not installed" >&2; exit 125; }

program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
tree=$(dirname "$program")
while [ ! -f "$tree/CMakeCache.txt" ] && [ "$tree" != / ]; do
  tree=$(dirname "$tree")
done
[ "$tree" != / ] || tree=$(dirname "$program")

export WINEPREFIX="$tree/wineprefix" WINEDEBUG=-all
# No prompts to install the .NET and HTML engines into a new prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Wine turns the Unix arguments into the UTF-16 command line through the
# locale's character set; without a UTF-8 locale non-ASCII arguments arrive
# garbled.
if [ -z "${LC_ALL:-}${LC_CTYPE:-}${LANG:-}" ]; then
  LANG=C.UTF-8
  export LANG
fi

# A Linux path as Windows sees it: the root is drive Z:.
winpath() {
  case $1 in
    /*) printf 'Z:%s' "$1" | tr / '\\' ;;
    *) printf '%s' "$1" ;;
  esac
}

start_server() {
  mkdir -p "$WINEPREFIX"
  # Exit status 2: a server for this prefix is running already.
  if "$WINESERVER" -p </dev/null >/dev/null 2>&1 9>&-; then
    reg="$tree/wine-volatile-environment.reg"
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Volatile Environment]\r\n"APPDATA"=-\r\n"LOCALAPPDATA"=-\r\n"USERPROFILE"=-\r\n' >"$reg"
    # The first program of a new server boots it (creating the prefix on
    # first use) before it runs, so the removal comes after the boot.
    # A failure here would otherwise end this script silently (set -e),
    # which a test sees only as an exit status of 1.
    if ! HOME=$tree "$WINE" regedit /S "$(winpath "$reg")" \
      </dev/null >/dev/null 2>&1 9>&-; then
      echo "wine-run: could not clear the prefix's Volatile Environment" >&2
      exit 125
    fi
  fi
}
(
  flock 9
  start_server
) 9>"$tree/wineprefix.lock"

if [ -z "${USERPROFILE:-}" ] && [ -n "${HOME:-}" ]; then
  USERPROFILE=$(winpath "$HOME")
  export USERPROFILE
fi
if [ -z "${APPDATA:-}" ]; then
  if [ -n "${XDG_CONFIG_HOME:-}" ]; then
    APPDATA=$(winpath "$XDG_CONFIG_HOME")
    export APPDATA
  elif [ -n "${HOME:-}" ]; then
    APPDATA=$(winpath "$HOME/.config")
    export APPDATA
  fi
fi
if [ -z "${LOCALAPPDATA:-}" ]; then
  if [ -n "${XDG_CACHE_HOME:-}" ]; then
    LOCALAPPDATA=$(winpath "$XDG_CACHE_HOME")
    export LOCALAPPDATA
  elif [ -n "${HOME:-}" ]; then
    LOCALAPPDATA=$(winpath "$HOME/.cache")
    export LOCALAPPDATA
  fi
fi
if [ -n "${KAVLIN_AGENT_CONFIG:-}" ]; then
  KAVLIN_AGENT_CONFIG=$(winpath "$KAVLIN_AGENT_CONFIG")
  export KAVLIN_AGENT_CONFIG
fi

exec "$WINE" "$program" "$@"
