#!/bin/sh
# Peak memory of the whole program on 16 MiB answers, against a baseline
# binary, with the output bytes compared. Each answer comes in the writer's
# form and, as "other form", with members out of order and spaces: `agents
# --json` on a list of small objects, `request --json` on a receipt whose
# reply is one long text (plain, and with escapes), `events` on one page of
# small events, and `events --follow --jsonl` on one 16 MiB event of small
# values.
#
# Usage: bench/json_memory.sh [BUILD_DIR] [BASELINE_BINARY]
# Without BASELINE_BINARY, the program as of commit 8909979 (before the
# one-reader change) is built into a temporary directory. Needs python3 and
# /usr/bin/time.
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
BUILD=${1:-build}
AGENT=$BUILD/kavlin-agent
[ -x "$AGENT" ] || { echo "missing $AGENT" >&2; exit 2; }

WORK=$(mktemp -d)
PIDS=
cleanup() {
  for p in $PIDS; do kill "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

if [ $# -ge 2 ]; then
  BASE=$2
else
  echo "building the baseline (8909979)..." >&2
  mkdir -p "$WORK/base-src"
  git -C "$ROOT" archive 8909979 | tar -x -C "$WORK/base-src"
  LAUNCHER=
  command -v ccache >/dev/null && LAUNCHER=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
  cmake -S "$WORK/base-src" -B "$WORK/base-build" -G Ninja $LAUNCHER \
    -DKAVLIN_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$WORK/base-build" -j2 --target kavlin-agent >/dev/null
  BASE=$WORK/base-build/kavlin-agent
fi

start_server() {  # start_server NAME [unsorted]
  name=$1
  shift
  python3 "$HERE/json_memory_server.py" "$@" >"$WORK/$name.port" &
  PIDS="$PIDS $!"
}
start_server sorted
start_server unsorted unsorted
for _ in $(seq 1 300); do
  [ -s "$WORK/sorted.port" ] && [ -s "$WORK/unsorted.port" ] && break
  sleep 0.2
done

TOKEN=oka.0123456789abcdef0123456789abcdef.$(printf '%064d' 0)
export HOME="$WORK" KAVLIN_AGENT_CONFIG="$WORK/config.json"
export KAVLIN_AGENT_API_KEY="$TOKEN"
unset HTTP_PROXY http_proxy HTTPS_PROXY https_proxy

MIB16=16777216
printf '%-40s %12s %12s %s\n' shape baseline now output
run() {  # run LABEL SERVER ARGS...
  label=$1
  server=$2
  shift 2
  export KAVLIN_AGENT_URL=http://127.0.0.1:$(cat "$WORK/$server.port")
  /usr/bin/time -f '%M' -o "$WORK/base.kib" "$BASE" "$@" >"$WORK/base.out"
  /usr/bin/time -f '%M' -o "$WORK/now.kib" "$AGENT" "$@" >"$WORK/now.out"
  same=same
  cmp -s "$WORK/base.out" "$WORK/now.out" || same=DIFFERENT
  python3 - "$label" "$(cat "$WORK/base.kib")" "$(cat "$WORK/now.kib")" \
    "$same" <<'PY'
import sys
label, base, now, same = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
f = lambda kib: '%5.1f MiB %4.1fx' % (kib / 1024, kib * 1024 / 16777216)
print('%-40s %s %s %s' % (label, f(base), f(now), same))
PY
}
for form in sorted unsorted; do
  shape="writer form"
  [ $form = unsorted ] && shape="other form"
  run "agents --json, $shape" $form agents --json
  run "request --json, long text, $shape" $form \
    request --agent A --request-id R --json
  run "request --json, escapes, $shape" $form \
    request --agent E --request-id R --json
  run "events (one page), $shape" $form events --agent P --request-id R
done
run "agents (plain), writer form" sorted agents
run "events --follow, writer form" sorted \
  events --agent A --request-id R --follow --jsonl
run "events --follow, other form" sorted \
  events --agent B --request-id R --follow --jsonl
