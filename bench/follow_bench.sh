#!/bin/bash
# Follow throughput: the program's `events --follow --jsonl` against `curl -N`
# on the same loopback event stream of N message events (~200 bytes each, the
# last one the request's reply), both writing to /dev/null. Prints wall time,
# the ratio, CPU time (user + system) and the peak resident set size of
# each. On a busy machine the wall times wander; the CPU times do not.
#
# Usage: bench/follow_bench.sh [N ...]   (default: 10000 100000 1000000)
# BIN selects the program (default: build/kavlin-agent).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${BIN:-$here/../build/kavlin-agent}
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000 1000000)
request=bench-request-1
# A well-formed credential that the server never checks.
key="oka.$(printf '%032x' 1).$(printf '%064x' 2)"

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s%N; }

# Runs "$@" under /usr/bin/time; sets secs, cpu and rss_kb.
measure() {
  local t0 t1 code=0
  t0=$(now)
  /usr/bin/time -f '%M %U %S' -o "$work/usage" "$@" >/dev/null \
    2>"$work/stderr" || code=$?
  t1=$(now)
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  read -r rss_kb user sys < <(tail -n 1 "$work/usage")
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  return $code
}

fmt='%9s %8s %9s %6s %9s %10s %12s %13s\n'
printf "$fmt" events curl_s follow_s ratio curl_cpu follow_cpu curl_rss_kb \
  follow_rss_kb
for n in "${counts[@]}"; do
  python3 "$here/sse_server.py" "$n" "$request" >"$work/port" &
  server=$!
  while [ ! -s "$work/port" ]; do sleep 0.05; done
  port=$(head -n 1 "$work/port")
  url="http://127.0.0.1:$port"

  measure curl -sS -N -o /dev/null "$url/api/v1/agents/A/events?request_id=$request"
  curl_s=$secs curl_cpu=$cpu curl_rss=$rss_kb

  if ! measure env -i PATH="$PATH" HOME="$work" \
      KAVLIN_AGENT_CONFIG="$work/config.json" \
      KAVLIN_AGENT_URL="$url" KAVLIN_AGENT_API_KEY="$key" \
      "$bin" events --agent A --follow --jsonl --request-id "$request" \
      --timeout 3600; then
    echo "follow failed for $n events:" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  follow_s=$secs follow_cpu=$cpu follow_rss=$rss_kb

  ratio=$(awk -v a="$follow_s" -v b="$curl_s" 'BEGIN { printf "%.2f", a / b }')
  printf "$fmt" "$n" "$curl_s" "$follow_s" "$ratio" "$curl_cpu" "$follow_cpu" \
    "$curl_rss" "$follow_rss"

  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
  rm -f "$work/port"
done
