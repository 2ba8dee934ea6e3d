#!/bin/sh
# Builds the libFuzzer targets with clang in build-fuzz/ (preset "fuzz"), replays each seed
# corpus in fuzz/corpus/, then fuzzes each target for FUZZ_SECONDS (12 by
# default). Inputs found while fuzzing collect in build-fuzz/corpus/, never in
# the repository; a crash leaves its input in build-fuzz/ and fails the run.
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-12}
targets="event_stream json options origin time"
. scripts/build-env.sh
cmake --preset fuzz
for t in $targets; do set -- "$@" "fuzz_$t"; done
cmake --build --preset fuzz --target "$@"
for t in $targets; do
  bin=build-fuzz/fuzz/fuzz_$t
  mkdir -p "build-fuzz/corpus/$t"
  echo "== $t: replaying the seed corpus"
  "$bin" -runs=0 "fuzz/corpus/$t"
  echo "== $t: fuzzing for ${seconds}s"
  "$bin" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build-fuzz/ \
    "build-fuzz/corpus/$t" "fuzz/corpus/$t"
done
