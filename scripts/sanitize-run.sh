#!/usr/bin/env bash
# The program and the renderer's GPU tests under AddressSanitizer and UndefinedBehaviorSanitizer, built with gcc
# into build-asan/ and with clang into build-asan-clang/ (clang checks what gcc's UBSan does not, such as a value
# loaded into an enum that it cannot hold): for each, the first-run build and then the test cartridge on a virtual
# display for a number of game frames (VESK_SANITIZE_FRAMES), with the settings menu and the inspector opened and
# clicked with the mouse on the way (xdotool), then every kiln_* GPU test binary and the Vulkan back end's tests. Any
# sanitizer report, a failed test or a failed run fails the script, and so does a run that has not shown its frames
# within VESK_SANITIZE_LIMIT seconds. VESK_SANITIZE_COMPILERS picks the compilers ("gcc clang"). Run it before a
# renderer issue is called resolved.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v xdotool > /dev/null || { echo "xdotool is missing: bash scripts/install-deps.sh installs it"; exit 1; }
COMPILERS=${VESK_SANITIZE_COMPILERS:-gcc clang}
# Game frames, not seconds: a sanitizer build's first frames take tens of seconds on the software driver.
RUN_FRAMES=${VESK_SANITIZE_FRAMES:-200}
RUN_LIMIT=${VESK_SANITIZE_LIMIT:-1200}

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

# Sends a command-channel line and waits for its reply; false when the program ended or the run's time is up.
send() {
  local log=$1 line=$2 count
  count=$(grep -c '^\[ctl\] ' "$log" || true)
  echo "$line" >&3
  while [ "$(grep -c '^\[ctl\] ' "$log" || true)" -le "$count" ]; do
    if ! kill -0 "$RUN_PID" 2> /dev/null || [ "$SECONDS" -ge "$RUN_END" ]; then
      return 1
    fi
    sleep 1
  done
}

# The menu's tab row and the inspector's Game editor tabs at 1280x720 (the inspector's first-use layout: a fresh
# data folder), clicked as a player does; the menu's state line shows each tab click landed.
MENU_TABS=("640 92 2" "150 92 0" "1010 92 4")
INSPECTOR_TABS=("151 44" "60 44")
click() {
  xdotool mousemove --window "$WINDOW" "$1" "$2"
  sleep 0.3
  xdotool click --window "$WINDOW" 1
}

# The run is driven through its command channel on its own virtual display: frames, the settings menu opened with
# Escape and its tabs clicked, the inspector (F1 in developer mode) opened and clicked, more frames, quit.
run_game() {
  local build=$1 work=$2 log=$3 channel=$2/channel display status=0 spot x y tab
  mkfifo "$channel"
  Xvfb -displayfd 4 -screen 0 1280x720x24 -noreset 4> "$work/display" 2> "$work/xvfb.log" &
  XVFB_PID=$!
  while [ ! -s "$work/display" ]; do
    kill -0 "$XVFB_PID" 2> /dev/null || { echo "sanitize-run: Xvfb did not start"; return 1; }
    sleep 0.2
  done
  display=":$(cat "$work/display")"
  DISPLAY=$display XDG_DATA_HOME="$work/data" "$build/vesk3" --config "$work/config" --rom "$build/testcart/vesk3-test.z64" \
    --control --developer --verbose --skip-intro --window 1280x720 < "$channel" > "$log" 2>&1 &
  RUN_PID=$!
  RUN_END=$((SECONDS + RUN_LIMIT))
  exec 3> "$channel"
  export DISPLAY=$display
  # The channel's first line says it is ready; each command then has one reply.
  until grep -q '^\[ctl\] ok ready' "$log"; do
    kill -0 "$RUN_PID" 2> /dev/null && [ "$SECONDS" -lt "$RUN_END" ] || break
    sleep 1
  done
  if send "$log" "wait $RUN_FRAMES" && WINDOW=$(xdotool search --onlyvisible --name "Vesk Curbline 3" | head -n 1) &&
    [ -n "$WINDOW" ] &&
    xdotool key --window "$WINDOW" Escape && send "$log" "wait 10"; then
    for spot in "${MENU_TABS[@]}"; do
      read -r x y tab <<< "$spot"
      click "$x" "$y"
      send "$log" "wait 10" || break
      send "$log" "ui state" || break
      grep "^\[ctl\] " "$log" | tail -n 1 | grep -q "^\[ctl\] ok ui open=1 tab=$tab " ||
        { echo "sanitize-run: the click at $x,$y did not open tab $tab: $(grep "^\[ctl\] " "$log" | tail -n 1)"; status=1; }
    done
    xdotool key --window "$WINDOW" Escape
    send "$log" "wait 10" && xdotool key --window "$WINDOW" F1 && send "$log" "wait 30" || true
    for spot in "${INSPECTOR_TABS[@]}"; do
      read -r x y <<< "$spot"
      click "$x" "$y"
      send "$log" "wait 10" || break
    done
    xdotool key --window "$WINDOW" F1
    send "$log" "wait 30" || true
  fi
  unset DISPLAY
  if [ "$SECONDS" -ge "$RUN_END" ]; then
    echo "sanitize-run: the game showed too few frames in ${RUN_LIMIT} s"
    status=1
  fi
  echo quit >&3
  exec 3>&-
  wait "$RUN_PID" || status=$?
  kill "$XVFB_PID" 2> /dev/null || true
  wait "$XVFB_PID" 2> /dev/null || true
  return "$status"
}

sanitize_with() {
  local compiler=$1 build work test name status started
  build=${VESK_BUILD_DIR:-build-asan}
  if [ "$compiler" = clang ]; then
    build=$build-clang
    if [ ! -f "$build/build.ninja" ]; then
      CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${VESK_BUILD_TYPE:-RelWithDebInfo} \
        -DVESK_SANITIZE=address
    fi
  elif [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${VESK_BUILD_TYPE:-RelWithDebInfo} -DVESK_SANITIZE=address
  fi
  local gpu_tests
  gpu_tests=$(ninja -C "$build" -t targets all |
    sed -n -E 's#^(tests/(kiln_[a-z_]*(gpu|stress)_tests|easel_vulkan[a-z_]*_tests)): .*#\1#p' | sort -u)
  # shellcheck disable=SC2086
  cmake --build "$build" -j "${VESK_JOBS:-3}" --target vesk3 vesk_resources testcart V64Orevad_program RIRErezad \
    $(basename -a $gpu_tests)
  work="$WORK/$compiler"
  mkdir -p "$work"

  status=0
  "$build/vesk3" --config "$work/config" --rom "$build/testcart/vesk3-test.z64" --build-game --no-ui \
    > "$work/first-run.log" 2>&1 || status=$?
  check "$compiler: first-run build" "$status" "$work/first-run.log"

  status=0
  started=$SECONDS
  run_game "$build" "$work" "$work/game.log" || status=$?
  check "$compiler: cartridge run of ${RUN_FRAMES} frames with clicks" "$status" "$work/game.log"
  # Its figures: wall time and the program's own closing line (game time, presents, tasks).
  echo "sanitize-run: $compiler: cartridge run took $((SECONDS - started)) s;" \
    "$(grep -m1 '^\[vesk\] quit ' "$work/game.log" || echo 'no quit line')"

  for test in $gpu_tests; do
    name=$(basename "$test")
    status=0
    xvfb-run -a -s '-screen 0 1280x720x24 -noreset' "$build/$test" > "$work/$name.log" 2>&1 || status=$?
    check "$compiler: $name" "$status" "$work/$name.log"
  done
}

for compiler in $COMPILERS; do
  sanitize_with "$compiler"
done

if [ "$failed" -ne 0 ]; then
  trap - EXIT
  echo "sanitize-run: failures above; logs kept in $WORK"
  exit 1
fi
