#!/bin/bash
# Follow throughput: the program's `events --follow --jsonl` against `curl -N`
# on the same loopback event stream of N message events (~200 bytes each, the
# last one the request's reply), both writing to /dev/null. Prints wall time
# and CPU time (user + system) of each with their ratios, and the peak
# resident set size of each. Each count is run ROUNDS times (default 3),
# the two readers taking turns, and the least of each figure is kept: other
# work on the machine only ever adds to a figure.
#
# Usage: bench/follow_bench.sh [N ...]   (default: 10000 100000 1000000)
# BIN selects the program (default: build/kavlin-agent).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${BIN:-$here/../build/kavlin-agent}
rounds=${ROUNDS:-3}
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

fmt='%9s %8s %9s %6s %9s %10s %9s %12s %13s\n'
printf "$fmt" events curl_s follow_s ratio curl_cpu follow_cpu cpu_ratio \
  curl_rss_kb follow_rss_kb
least() { awk -v a="$1" -v b="$2" 'BEGIN { print ((b == "" || a + 0 < b + 0) ? a : b) }'; }
for n in "${counts[@]}"; do
  python3 "$here/sse_server.py" "$n" "$request" >"$work/port" &
  server=$!
  while [ ! -s "$work/port" ]; do sleep 0.05; done
  port=$(head -n 1 "$work/port")
  url="http://127.0.0.1:$port"

  curl_s= curl_cpu= curl_rss= follow_s= follow_cpu= follow_rss=
  for _ in $(seq "$rounds"); do
    measure curl -sS -N -o /dev/null \
      "$url/api/v1/agents/A/events?request_id=$request"
    curl_s=$(least "$secs" "$curl_s")
    curl_cpu=$(least "$cpu" "$curl_cpu")
    curl_rss=$(least "$rss_kb" "$curl_rss")

    if ! measure env -i PATH="$PATH" HOME="$work" \
        KAVLIN_AGENT_CONFIG="$work/config.json" \
        KAVLIN_AGENT_URL="$url" KAVLIN_AGENT_API_KEY="$key" \
        "$bin" events --agent A --follow --jsonl --request-id "$request" \
        --timeout 3600; then
      echo "follow failed for $n events:" >&2
      cat "$work/stderr" >&2
      exit 1
    fi
    follow_s=$(least "$secs" "$follow_s")
    follow_cpu=$(least "$cpu" "$follow_cpu")
    follow_rss=$(least "$rss_kb" "$follow_rss")
  done

  ratio=$(awk -v a="$follow_s" -v b="$curl_s" 'BEGIN { printf "%.2f", a / b }')
  cpu_ratio=$(awk -v a="$follow_cpu" -v b="$curl_cpu" \
    'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf "$fmt" "$n" "$curl_s" "$follow_s" "$ratio" "$curl_cpu" "$follow_cpu" \
    "$cpu_ratio" "$curl_rss" "$follow_rss"

  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
  rm -f "$work/port"
done
