#!/bin/sh
# The program's main job, end to end, on this machine: installs what is
# needed, builds, starts the local stand-in service on a free port, signs in
# with its API key, lists the agents, sends a Run Now message and follows it
# to the reply, shows the sign-in, signs out and stops the stand-in. All
# files it makes live in one temporary directory that is removed at the end.
set -eu
cd "$(dirname "$0")/.."

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kavlin-demo.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Set-up output is shown only when a step fails.
quietly() {
  if ! "$@" >"$tmp/setup.log" 2>&1; then
    cat "$tmp/setup.log" >&2
    echo "failed: $*" >&2
    exit 1
  fi
}
echo "Installing dependencies and building (build/) ..."
quietly scripts/install-deps.sh
. scripts/build-env.sh
quietly cmake --preset native
quietly cmake --build --preset native --target kavlin-agent kavlin-devserver

# A private home for this run: the client's configuration goes here, never
# into the real user's.
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" \
  XDG_CACHE_HOME="$tmp/home/.cache"
export KAVLIN_AGENT_CONFIG="$tmp/home/.config/kavlin-agent/config.json"
unset KAVLIN_AGENT_URL KAVLIN_AGENT_API_KEY
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1

. scripts/devserver-start.sh
start_devserver build/kavlin-devserver "$tmp"
echo "Stand-in service running at $origin"

# Shows the command line, then runs it.
agent() {
  shown=
  for a in "$@"; do
    case "$a" in
      *" "*) shown="$shown \"$a\"" ;;
      *) shown="$shown $a" ;;
    esac
  done
  printf '\n$ kavlin-agent%s\n' "$shown"
  build/kavlin-agent "$@"
}

printf '\n$ kavlin-agent login --url %s    (API key on standard input)\n' \
  "$origin"
printf '%s\n' "$key" | build/kavlin-agent login --url "$origin" 2>/dev/null
agent agents
agent run-now --agent research-scout \
  --message "Summarise what changed in the release notes" --follow
agent auth status
agent auth logout
printf '\n$ kavlin-agent agents    (with the revoked key)\n'
KAVLIN_AGENT_API_KEY=$key build/kavlin-agent agents --url "$origin" ||
  echo "(exit $?: the stand-in refuses the revoked key)"

kill -TERM "$server"
wait "$server" || true
server=
echo
echo "Stand-in stopped; temporary files removed."
