#!/usr/bin/env bash
# The program and the renderer's GPU tests under AddressSanitizer and UndefinedBehaviorSanitizer: builds into
# build-asan/, runs the first-run build and then the test cartridge under Xvfb for a number of game frames
# (VESK_SANITIZE_FRAMES) with the settings menu and the inspector opened on the way, then every kiln_* GPU test
# binary and the Vulkan back end's tests. Any sanitizer report, a failed test or a failed run fails the script, and
# so does a run that has not shown its frames within VESK_SANITIZE_LIMIT seconds. Run it before a renderer issue is
# called resolved.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VESK_BUILD_DIR:-build-asan}
# Game frames, not seconds: a sanitizer build's first frames take tens of seconds on the software driver.
RUN_FRAMES=${VESK_SANITIZE_FRAMES:-200}
RUN_LIMIT=${VESK_SANITIZE_LIMIT:-1200}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${VESK_BUILD_TYPE:-RelWithDebInfo} -DVESK_SANITIZE=address
fi
GPU_TESTS=$(ninja -C "$BUILD_DIR" -t targets all |
  sed -n -E 's#^(tests/(kiln_[a-z_]*(gpu|stress)_tests|easel_vulkan[a-z_]*_tests)): .*#\1#p' | sort -u)
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j "${VESK_JOBS:-3}" --target vesk3 vesk_resources testcart V64Orevad_program RIRErezad \
  $(basename -a $GPU_TESTS)

# Undefined behaviour stops the process like an ASan report. Leaks are checked at every exit (the program's
# quit checks before it ends at once); what the Vulkan loader, the software driver, the X libraries and libdbus
# keep past exit is suppressed (scripts/sanitize-run-lsan.supp).
export ASAN_OPTIONS="detect_leaks=1 abort_on_error=0 ${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize-run-lsan.supp print_suppressions=0 ${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
export VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation SDL_AUDIODRIVER=dummy
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# The desktop's session bus when there is one. Without one, SDL's D-Bus start-up would launch one, and a child
# forked from a process with sanitizer threads can deadlock in the allocator before it runs dbus-launch: point it
# at a bus that does not exist.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-session-bus"
fi
ROM="$BUILD_DIR/testcart/vesk3-test.z64"
failed=0

# A run fails on its exit status or on any sanitizer line in its output.
check() {
  local name=$1 status=$2 log=$3
  if [ "$status" -ne 0 ] || grep -q -E 'ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer' "$log"; then
    echo "sanitize-run: $name failed (exit $status); its output: $log"
    grep -E -A 30 'ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer' "$log" | head -80 || true
    failed=1
  else
    echo "sanitize-run: $name clean"
  fi
}

status=0
"$BUILD_DIR/vesk3" --config "$WORK/config" --rom "$ROM" --build-game --no-ui >"$WORK/first-run.log" 2>&1 || status=$?
check "first-run build" "$status" "$WORK/first-run.log"
# The run is driven through its command channel: frames, the settings menu open and shut, the inspector (F1 in
# developer mode) open and shut, more frames, quit.
run_game() {
  local log=$1 channel=$WORK/channel pid status=0
  mkfifo "$channel"
  xvfb-run -a -s '-screen 0 1280x720x24 -noreset' "$BUILD_DIR/vesk3" --config "$WORK/config" --rom "$ROM" \
    --control --developer --verbose --skip-intro <"$channel" >"$log" 2>&1 &
  pid=$!
  exec 3>"$channel"
  local waited=0 replies=0 step
  for step in "wait $RUN_FRAMES" "ui esc" "wait 30" "ui esc" "wait 10" "ui key f1" "wait 30" "ui key f1" "wait 30"; do
    echo "$step" >&3
    [[ $step == wait* ]] || continue
    replies=$((replies + 1))
    # Each wait replies once its frames have passed.
    while [ "$(grep -c '^\[ctl\] ok wait frames=' "$log" || true)" -lt "$replies" ]; do
      if ! kill -0 "$pid" 2>/dev/null || [ "$waited" -ge "$RUN_LIMIT" ]; then
        break 2
      fi
      sleep 1
      waited=$((waited + 1))
    done
  done
  if [ "$waited" -ge "$RUN_LIMIT" ]; then
    echo "sanitize-run: the game showed too few frames in ${RUN_LIMIT} s" >>"$log"
    echo quit >&3
    exec 3>&-
    wait "$pid" || true
    return 1
  fi
  echo quit >&3
  exec 3>&-
  wait "$pid" || status=$?
  return "$status"
}

status=0
started=$SECONDS
run_game "$WORK/game.log" || status=$?
check "cartridge run of ${RUN_FRAMES} frames" "$status" "$WORK/game.log"
# Its figures: wall time and the program's own closing line (game time, presents, tasks).
echo "sanitize-run: cartridge run took $((SECONDS - started)) s; $(grep -m1 '^\[vesk\] quit ' "$WORK/game.log" || echo 'no quit line')"

for test in $GPU_TESTS; do
  name=$(basename "$test")
  status=0
  xvfb-run -a -s '-screen 0 1280x720x24 -noreset' "$BUILD_DIR/$test" >"$WORK/$name.log" 2>&1 || status=$?
  check "$name" "$status" "$WORK/$name.log"
done

if [ "$failed" -ne 0 ]; then
  trap - EXIT
  echo "sanitize-run: failures above; logs kept in $WORK"
  exit 1
fi
