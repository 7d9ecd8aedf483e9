#!/usr/bin/env bash
# Runs the test cartridge to its course again and again under Xvfb with the Vulkan validation layer on, and collects
# what went wrong: crashes (a signal, a non-zero exit, the program's crash report), validation errors and runs that
# hang. Each run starts the program in a shown window with --control, waits for the title, presses START, plays
# VESK_COURSE_FRAMES game frames of the course (default 120) and quits. Not a test: a hunt for rare faults.
#   bash scripts/course-runs.sh [runs]     (default 50; VESK_COURSE_JOBS runs at a time, default 1)
# The driver's shader cache (VESK_COURSE_CACHE): "mixed" (default) starts every odd run with an empty one and lets the
# even runs share a warm one, "cold" empties it for every run, "warm" shares one. Every run's log is kept in the
# output folder (VESK_COURSE_OUT, default a new temporary folder); the summary at the end counts each kind of failure
# and lists the distinct validation messages. VESK_COURSE_CAPTURE=1 also keeps every 60th present of the course as a
# PNG in the run's folder (course/), to see where the runs got to.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-50}
JOBS=${VESK_COURSE_JOBS:-1}
FRAMES=${VESK_COURSE_FRAMES:-120}
LIMIT=${VESK_COURSE_LIMIT:-600}
CACHE=${VESK_COURSE_CACHE:-mixed}
BUILD_DIR=${VESK_BUILD_DIR:-build}
ROM="$BUILD_DIR/testcart/vesk3-test.z64"
OUT=${VESK_COURSE_OUT:-$(mktemp -d)}
mkdir -p "$OUT"
[ -x "$BUILD_DIR/vesk3" ] && [ -f "$ROM" ] || { echo "course-runs: build the program first (scripts/build.sh)"; exit 1; }
export SDL_AUDIODRIVER=dummy VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation

# The game library is built once into a settings folder that every run copies.
CONFIG="$OUT/config"
if [ ! -d "$CONFIG" ]; then
  "$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --build-game --no-ui >"$OUT/first-run.log" 2>&1 ||
    { cat "$OUT/first-run.log"; exit 1; }
fi

# Waits until the log holds `count` lines matching `pattern`; false when the program ended or the run's limit passed.
wait_for() {
  local log=$1 pattern=$2 count=$3 pid=$4 deadline=$5
  while [ "$(grep -c -E "$pattern" "$log" || true)" -lt "$count" ]; do
    kill -0 "$pid" 2>/dev/null || return 1
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.5
  done
}

# One run; writes its verdict (clean, crash, exit N, hang, validation) into <run>.verdict.
one_run() {
  local n=$1 dir="$OUT/run-$1"
  local log="$dir/log" channel="$dir/channel" pid status=0 deadline=$((SECONDS + LIMIT)) stuck=""
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -r "$CONFIG" "$dir/config"
  mkfifo "$channel"
  local cache="$OUT/shader-cache"
  if [ "$CACHE" = cold ] || { [ "$CACHE" = mixed ] && [ $((n % 2)) -eq 1 ]; }; then
    cache="$dir/shader-cache"
  fi
  # Its own process group, so that a run that hangs can be ended with its virtual display.
  MESA_SHADER_CACHE_DIR=$cache setsid xvfb-run -a -s '-screen 0 1280x720x24 -noreset' "$BUILD_DIR/vesk3" --config "$dir/config" --rom "$ROM" \
    --control --verbose <"$channel" >"$log" 2>&1 &
  pid=$!
  exec {fd}>"$channel"
  if wait_for "$log" '^\[ctl\] ok ready' 1 "$pid" "$deadline"; then
    echo "wait 20" >&"$fd"
    if wait_for "$log" '^\[ctl\] ok wait frames=' 1 "$pid" "$deadline"; then
      echo "press START 2 0" >&"$fd"
      [ -z "${VESK_COURSE_CAPTURE:-}" ] || echo "pcap 60 $dir/course" >&"$fd"
      echo "wait $FRAMES" >&"$fd"
      wait_for "$log" '^\[ctl\] ok wait frames=' 2 "$pid" "$deadline" || stuck=1
    else
      stuck=1
    fi
  else
    stuck=1
  fi
  if [ -n "$stuck" ] && kill -0 "$pid" 2>/dev/null; then
    echo "course-runs: no progress within ${LIMIT} s" >>"$log"
    kill -- "-$pid" 2>/dev/null || true
  fi
  echo quit >&"$fd" 2>/dev/null || true
  exec {fd}>&-
  wait "$pid" || status=$?
  [ -f "$dir/config/crash.log" ] && cp "$dir/config/crash.log" "$dir/crash.log"
  rm -rf "$dir/config" "$dir/shader-cache" "$channel"
  local verdict=clean
  if grep -q '=== VESK xrt crash' "$log" || [ "$status" -gt 128 ]; then
    verdict=crash
  elif [ -n "$stuck" ]; then
    verdict=hang
  elif [ "$status" -ne 0 ]; then
    verdict="exit $status"
  elif grep -q -E 'Validation (Error|Warning)|VUID-' "$log"; then
    verdict=validation
  fi
  echo "$verdict" >"$dir/verdict"
  echo "course-runs: run $n: $verdict (exit $status)"
}

echo "course-runs: $RUNS runs, $JOBS at a time, logs in $OUT; load $(cut -d' ' -f1-3 /proc/loadavg)"
started=$SECONDS
for ((n = 1; n <= RUNS; n++)); do
  one_run "$n" &
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do
    wait -n || true
  done
done
wait

echo "course-runs: $RUNS runs in $((SECONDS - started)) s; load $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$OUT"/run-*/verdict | sort | uniq -c | sed 's/^/course-runs: /'
# The distinct validation messages (their VUIDs or first words) and how many runs showed each.
grep -h -o -E 'VUID-[A-Za-z0-9_-]+|Validation (Error|Warning): \[ [^]]* \]' "$OUT"/run-*/log 2>/dev/null |
  sort | uniq -c | sort -rn | sed 's/^/course-runs: validation: /' || true
# Where each crash happened: the report's first lines.
for dir in "$OUT"/run-*; do
  if [ "$(cat "$dir/verdict")" != clean ]; then
    echo "course-runs: $(basename "$dir") $(cat "$dir/verdict"):"
    grep -m 8 -E '=== VESK xrt crash|^#[0-9]|Validation|VUID|Assertion|terminate|no progress' "$dir/log" |
      sed 's/^/    /' || true
  fi
done
grep -q -v -x clean "$OUT"/run-*/verdict && exit 1
exit 0
