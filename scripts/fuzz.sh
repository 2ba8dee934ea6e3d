#!/bin/sh
# Builds the libFuzzer targets with clang in build-fuzz/, replays each seed
# corpus in fuzz/corpus/, then fuzzes each target for FUZZ_SECONDS (20 by
# default). Inputs found while fuzzing collect in build-fuzz/corpus/, never in
# the repository; a crash leaves its input in build-fuzz/ and fails the run.
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
targets="event_stream json options origin time"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKAVLIN_FUZZ=ON -DKAVLIN_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
for t in $targets; do set -- "$@" "fuzz_$t"; done
cmake --build build-fuzz -j2 --target "$@"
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
