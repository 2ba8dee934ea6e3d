#!/bin/bash
# Follow throughput: the program's `events --follow --jsonl` against `curl -N`
# on the same loopback event stream of N message events (~200 bytes each, the
# last one the request's reply), both writing to /dev/null. Prints wall time
# and CPU time (user + system, to the microsecond, from wait4) of each with
# their ratios, and the peak resident set size of each. Each count is run
# ROUNDS times (default 5), the two readers taking turns; the medians are
# printed, and cpu_ratio is the median of the rounds' own ratios, so that a
# drift in the machine's speed moves both readers of a round alike.
#
# Usage: bench/follow_bench.sh [N ...]   (default: 10000 100000 1000000)
# BIN selects the program (default: build/kavlin-agent).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${BIN:-$here/../build/kavlin-agent}
rounds=${ROUNDS:-5}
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

# Runs "$@" with its output to /dev/null; sets secs, cpu and rss_kb from
# the finished child's own accounting.
measure() {
  read -r secs cpu rss_kb code < <(python3 - "$work/stderr" "$@" <<'PY'
import os, sys, time
err = open(sys.argv[1], "wb")
t0 = time.monotonic()
pid = os.fork()
if pid == 0:
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    os.dup2(err.fileno(), 2)
    os.execvp(sys.argv[2], sys.argv[2:])
_, status, ru = os.wait4(pid, 0)
print("%.3f %.4f %d %d" % (time.monotonic() - t0, ru.ru_utime + ru.ru_stime,
                           ru.ru_maxrss, os.waitstatus_to_exitcode(status)))
PY
  )
  return "$code"
}

fmt='%9s %8s %9s %6s %9s %10s %9s %12s %13s\n'
printf "$fmt" events curl_s follow_s ratio curl_cpu follow_cpu cpu_ratio \
  curl_rss_kb follow_rss_kb
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
  END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
for n in "${counts[@]}"; do
  python3 "$here/sse_server.py" "$n" "$request" >"$work/port" &
  server=$!
  while [ ! -s "$work/port" ]; do sleep 0.05; done
  port=$(head -n 1 "$work/port")
  url="http://127.0.0.1:$port"

  c_s=() c_cpu=() c_rss=() f_s=() f_cpu=() f_rss=() r_cpu=()
  for _ in $(seq "$rounds"); do
    measure curl -sS -N -o /dev/null \
      "$url/api/v1/agents/A/events?request_id=$request"
    c_s+=("$secs") c_cpu+=("$cpu") c_rss+=("$rss_kb")

    if ! measure env -i PATH="$PATH" HOME="$work" \
        KAVLIN_AGENT_CONFIG="$work/config.json" \
        KAVLIN_AGENT_URL="$url" KAVLIN_AGENT_API_KEY="$key" \
        "$bin" events --agent A --follow --jsonl --request-id "$request" \
        --timeout 3600; then
      echo "follow failed for $n events:" >&2
      cat "$work/stderr" >&2
      exit 1
    fi
    f_s+=("$secs") f_cpu+=("$cpu") f_rss+=("$rss_kb")
    r_cpu+=("$(awk -v a="$cpu" -v b="${c_cpu[-1]}" \
      'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')")
  done
  curl_s=$(median "${c_s[@]}") curl_cpu=$(median "${c_cpu[@]}")
  curl_rss=$(median "${c_rss[@]}") follow_s=$(median "${f_s[@]}")
  follow_cpu=$(median "${f_cpu[@]}") follow_rss=$(median "${f_rss[@]}")

  ratio=$(awk -v a="$follow_s" -v b="$curl_s" 'BEGIN { printf "%.2f", a / b }')
  cpu_ratio=$(median "${r_cpu[@]}")
  printf "$fmt" "$n" "$curl_s" "$follow_s" "$ratio" "$curl_cpu" "$follow_cpu" \
    "$cpu_ratio" "$curl_rss" "$follow_rss"

  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
  rm -f "$work/port"
done
