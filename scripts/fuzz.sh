#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz/ with clang (ASan + UBSan, asserts on) into build-fuzz/ and runs
# each for a while. Usage: scripts/fuzz.sh [seconds per harness, default 120] [harness ...]
# Each harness runs for its whole time in libFuzzer's fork mode: a crash, an out-of-memory or a timeout is written as
# build-fuzz/fuzz/<harness>-crash-* (-oom-*, -timeout-*) and fuzzing goes on; a harness that wrote one fails the
# script. The corpus grows in build-fuzz/fuzz/corpus/; tests/fuzz/seeds/<name>/ seeds it and tests/fuzz/<name>.dict,
# where there is one, gives the harness's words (for a parser whose library is not instrumented).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VESK_FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${1:-120}
shift || true
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" -G Ninja -DVESK_FUZZ=ON -DVESK_SANITIZE=address \
    -DVESK_TESTS=OFF -DVESK_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g"
fi
cmake --build "$BUILD_DIR" -j "${VESK_JOBS:-$(nproc)}" --target vesk_fuzzers
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  # Every harness the build made.
  for path in "$BUILD_DIR"/fuzz/fuzz_*; do
    [ -f "$path" ] && [ -x "$path" ] && harnesses+=("$(basename "$path")")
  done
fi
# One failing harness does not hide the others: each runs, and the failures are listed at the end.
failed=()
for harness in "${harnesses[@]}"; do
  corpus="$BUILD_DIR/fuzz/corpus/$harness"
  mkdir -p "$corpus"
  inputs=("$corpus")
  seeds="tests/fuzz/seeds/${harness#fuzz_}"
  [ -d "$seeds" ] && inputs+=("$seeds")
  words=()
  [ -f "tests/fuzz/${harness#fuzz_}.dict" ] && words+=("-dict=tests/fuzz/${harness#fuzz_}.dict")
  echo "== $harness for ${SECONDS_EACH}s"
  # Without fork mode the first finding ends the harness's run, however much of its time is left.
  artifacts=$(find "$BUILD_DIR/fuzz" -maxdepth 1 -name "$harness-*" | sort)
  status=0
  "$BUILD_DIR/fuzz/$harness" -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
    -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$BUILD_DIR/fuzz/$harness-" "${words[@]}" "${inputs[@]}" || status=$?
  found=$(comm -13 <(echo "$artifacts") <(find "$BUILD_DIR/fuzz" -maxdepth 1 -name "$harness-*" | sort))
  if [ "$status" -ne 0 ] || [ -n "$found" ]; then
    echo "fuzz.sh: $harness: exit $status; findings:${found:+$'\n'}$found"
    failed+=("$harness")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: ${#harnesses[@]} harnesses ran clean"
