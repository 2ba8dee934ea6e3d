#!/bin/sh
# Times the program's start-up: `--version` and `--help` (which touch no
# file and no network) against `true`, the cost of starting any process.
# Prints hyperfine's table and the ratio of each mean to that of `true`.
#
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]     (defaults: build, 1000)
# Needs hyperfine and python3.
set -eu

BUILD=${1:-build}
RUNS=${2:-1000}
AGENT=$BUILD/kavlin-agent
[ -x "$AGENT" ] || { echo "missing $AGENT" >&2; exit 2; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM

# -N: no intermediate shell, so the figures are the processes themselves.
hyperfine -N --warmup 50 --runs "$RUNS" --export-json "$WORK/r.json" \
  -n true true \
  -n version "$AGENT --version" \
  -n help "$AGENT --help"

python3 - "$WORK/r.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
base = results["true"]["mean"]
for name in ("true", "version", "help"):
    r = results[name]
    print(f"{name:8} mean {r['mean'] * 1e6:8.0f} us  "
          f"median {r['median'] * 1e6:8.0f} us  ratio {r['mean'] / base:5.2f}")
PY
