#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*.cpp) with clang and runs each one from its seed corpus
# (fuzz/corpus/<target>), one after the other, then says how many inputs each ran and what it
# found. `make fuzz` runs it; CI runs it briefly.
#
#   FUZZ_RUNS=N       inputs a target (default 10,000,000)
#   FUZZ_SECONDS=S    or seconds a target (when set, it is the limit)
#   FUZZ_JOBS=J       processes a target runs in (default 1; libFuzzer's fork mode, whose
#                     workers share the inputs and the corpus)
#   FUZZ_TARGETS="A B" the targets to run (default all)
#   FUZZ_BUILD=DIR    the build (default build-fuzz)
#   FUZZ_WORK=DIR     where the corpora grow and failing inputs are kept (default DIR/fuzzing):
#                     each target's corpus is kept between runs, so a run goes on from the last
#
# A failing input is kept as DIR/fuzzing/<target>/crash-* (or leak-, timeout-, oom-); the
# status is 1 when a target found one.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD:-build-fuzz}
work=${FUZZ_WORK:-$build/fuzzing}
runs=${FUZZ_RUNS:-10000000}
seconds=${FUZZ_SECONDS:-}
jobs=${FUZZ_JOBS:-1}

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz: clang is needed (apt-get install clang)" >&2
  exit 2
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVIN_FUZZ=ON >/dev/null
cmake --build "$build" --target korvin_fuzzers -j "${JOBS:-4}"

failed=0
summary=()
targets=${FUZZ_TARGETS:-$(for source in fuzz/*.cpp; do basename "$source" .cpp; done)}
for name in $targets; do
  corpus="$work/$name/corpus"
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$name" ]; then
    cp -rn "fuzz/corpus/$name/." "$corpus/"
  fi
  log="$work/$name/last-run.log"
  if [ -n "$seconds" ]; then
    limits=(-max_total_time="$seconds")
    echo "fuzzing $name for $seconds s"
  else
    limits=(-runs="$runs")
    echo "fuzzing $name for $runs inputs"
  fi
  if [ "$jobs" -gt 1 ]; then
    limits+=(-fork="$jobs")
  fi
  start=$(date +%s)
  status=0
  "$build/fuzz/$name" "${limits[@]}" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$name/" "$corpus" >"$log" 2>&1 || status=$?
  elapsed=$(( $(date +%s) - start ))
  # The final count, or (after a failure, and in fork mode) the last progress line's.
  executed=$(grep -E "^stat::number_of_executed_units:" "$log" | awk '{print $2}' | tail -n 1)
  [ -z "$executed" ] && executed=$(grep -oE "^#[0-9]+" "$log" | tail -n 1 | tr -d '#' || true)
  if [ "$status" -ne 0 ]; then
    failed=1
    tail -n 40 "$log"
    found=$(ls -t "$work/$name"/{crash,leak,timeout,oom,slow-unit}-* 2>/dev/null | head -n 1 || true)
    summary+=("$name: FAILED after ${executed:-?} inputs in ${elapsed} s: ${found:-see $log}")
  else
    summary+=("$name: ${executed:-?} inputs in ${elapsed} s, nothing found")
  fi
done
echo
printf '%s\n' "${summary[@]}"
exit "$failed"
