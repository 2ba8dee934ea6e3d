#!/bin/sh
# Times the program's one-exchange commands against curl making the same
# exchange with a local server, then measures the peak memory of one
# Client.json exchange on 16 MiB answers of two shapes.
#
# Usage: bench/client_bench.sh [BUILD_DIR]
# The build must be configured with -DKAVLIN_BENCH=ON (bench_server and
# client_json_bench). Needs hyperfine, curl, python3 and /usr/bin/time.
set -eu

BUILD=${1:-build}
AGENT=$BUILD/kavlin-agent
SERVER=$BUILD/bench/bench_server
ONE=$BUILD/bench/client_json_bench
for f in "$AGENT" "$SERVER" "$ONE"; do
  [ -x "$f" ] || { echo "missing $f (configure with -DKAVLIN_BENCH=ON)" >&2; exit 2; }
done

WORK=$(mktemp -d)
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

"$SERVER" >"$WORK/port" &
SERVER_PID=$!
for _ in 1 2 3 4 5 6 7 8 9 10; do
  [ -s "$WORK/port" ] && break
  sleep 0.2
done
PORT=$(cat "$WORK/port")
ORIGIN=http://127.0.0.1:$PORT

# A well-formed client credential (tag, 32 and 64 hexadecimal digits).
TOKEN=oka.0123456789abcdef0123456789abcdef.$(printf '%064d' 0)
export HOME="$WORK" KAVLIN_AGENT_CONFIG="$WORK/config.json"
export KAVLIN_AGENT_URL="$ORIGIN" KAVLIN_AGENT_API_KEY="$TOKEN"
unset HTTP_PROXY http_proxy HTTPS_PROXY https_proxy

CURL="curl -q -s -o /dev/null -H 'Authorization: Bearer $TOKEN' -H 'Accept: application/json'"

# Falls back to the one-exchange bench binary while the commands are missing.
if "$AGENT" agents >/dev/null 2>&1; then
  AGENTS_CMD="$AGENT agents"
  REQUEST_CMD="$AGENT request --agent A --request-id R"
else
  echo "note: commands unavailable, timing client_json_bench instead" >&2
  AGENTS_CMD="$ONE $ORIGIN /api/v1/agents $TOKEN"
  REQUEST_CMD="$ONE $ORIGIN /api/v1/agents/A/requests/R $TOKEN"
fi

hyperfine -N --warmup 10 --runs 100 --export-json "$WORK/agents.json" \
  -n kavlin-agents "$AGENTS_CMD" \
  -n curl-agents "$CURL $ORIGIN/api/v1/agents" >&2
hyperfine -N --warmup 10 --runs 100 --export-json "$WORK/request.json" \
  -n kavlin-request "$REQUEST_CMD" \
  -n curl-request "$CURL $ORIGIN/api/v1/agents/A/requests/R" >&2

python3 - "$WORK/agents.json" "$WORK/request.json" <<'PY'
import json, sys
for path in sys.argv[1:]:
    r = json.load(open(path))["results"]
    ours, theirs = r[0], r[1]
    cpu = lambda x: (x["user"] + x["system"]) * 1000
    print("%-16s median %.2f ms (cpu %.2f ms) | curl median %.2f ms (cpu %.2f ms) | ratio of medians %.2f"
          % (ours["command"], ours["median"] * 1000, cpu(ours),
             theirs["median"] * 1000, cpu(theirs), ours["median"] / theirs["median"]))
PY

MIB16=16777216
for path in /api/v1/agents /big-text /big-list; do
  /usr/bin/time -f '%M' -o "$WORK/rss" "$ONE" "$ORIGIN" "$path" "$TOKEN" >/dev/null
  KB=$(cat "$WORK/rss")
  python3 -c "import sys; kb=int(sys.argv[2]); print('Client.json %-15s peak RSS %6.1f MiB = %.2fx of 16 MiB' % (sys.argv[1], kb/1024, kb*1024/$MIB16))" "$path" "$KB"
done
