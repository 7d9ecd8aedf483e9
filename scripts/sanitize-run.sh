#!/usr/bin/env bash
# The program and the renderer's GPU tests under AddressSanitizer and UndefinedBehaviorSanitizer, built with gcc
# into build-asan/ and with clang into build-asan-clang/ (clang checks what gcc's UBSan does not, such as a value
# loaded into an enum that it cannot hold): for each, the first-run build and then the test cartridge on a virtual
# display for a number of game frames (VESK_SANITIZE_FRAMES), with the settings menu and the inspector opened and
# clicked with the mouse on the way (xdotool's real pointer and keys, as a person's), then every kiln_* GPU test binary
# and the Vulkan back end's tests. Any sanitizer report, a failed test or a failed run fails the script, and so does a
# run that has not shown its frames within VESK_SANITIZE_LIMIT seconds, a window that was not found (no key or click
# sent) and a key or click that did not land. VESK_SANITIZE_COMPILERS picks the compilers ("gcc clang"). Run it before a
# renderer issue is called resolved.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in xdotool import compare; do
  command -v "$tool" > /dev/null || { echo "$tool is missing: bash scripts/install-deps.sh installs it"; exit 1; }
done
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

# The last reply of the command channel.
last_reply() {
  grep "^\[ctl\] " "$1" | tail -n 1
}

# Fails (with a line saying what) unless the settings menu's state matches: "open=1 tab=2 ", "open=0 ".
expect_menu() {
  local log=$1 state=$2 what=$3
  send "$log" "wait 10" && send "$log" "ui state" || { echo "sanitize-run: $what: no reply"; return 1; }
  last_reply "$log" | grep -q "^\[ctl\] ok ui $state" ||
    { echo "sanitize-run: $what: the menu's state is not \"$state\": $(last_reply "$log")"; return 1; }
}

# The menu's tab row and the inspector's Game editor tabs at 1280x720 (the inspector's first-use layout: a fresh
# data folder, the Game editor at the top left), in window points; the part of the Game editor a tab fills.
MENU_TABS=("640 92 2" "150 92 0" "1010 92 4")
INSPECTOR_TABS=("151 44" "60 44")
INSPECTOR_PAGE=(24 64 180 300)

# Real input, as a person's: the pointer moved and clicked and keys pressed through the X server (xdotool without
# --window, which would send synthetic events), at the window's place on the screen ($WIN_X, $WIN_Y); keys go to
# the window that has the focus.
click() {
  xdotool mousemove --sync $((WIN_X + $1)) $((WIN_Y + $2))
  sleep 0.3
  xdotool click 1
}

# The Game editor's page as a picture.
inspector_page() {
  import -window root -crop "${INSPECTOR_PAGE[2]}x${INSPECTOR_PAGE[3]}+$((WIN_X + INSPECTOR_PAGE[0]))+$((WIN_Y + INSPECTOR_PAGE[1]))" \
    +repage "$1"
}

# The keys and clicks of the run, each checked: Escape opens the menu, each tab click shows its tab, Escape closes it;
# F1 opens the inspector and each tab click changes its page. False when one did not land.
drive_window() {
  local log=$1 work=$2 spot x y tab changed ok=0
  eval "$(xdotool getwindowgeometry --shell "$WINDOW" | sed 's/^/WIN_/')"
  xdotool windowfocus --sync "$WINDOW"
  xdotool mousemove --sync $((WIN_X + WIN_WIDTH / 2)) $((WIN_Y + WIN_HEIGHT / 2))
  xdotool key Escape
  expect_menu "$log" "open=1 " "Escape" || return 1
  for spot in "${MENU_TABS[@]}"; do
    read -r x y tab <<< "$spot"
    click "$x" "$y"
    expect_menu "$log" "open=1 tab=$tab " "the click at $x,$y" || ok=1
  done
  xdotool key Escape
  expect_menu "$log" "open=0 " "the second Escape" || return 1
  xdotool key F1
  send "$log" "wait 30" || return 1
  inspector_page "$work/page-before.png"
  for spot in "${INSPECTOR_TABS[@]}"; do
    read -r x y <<< "$spot"
    click "$x" "$y"
    send "$log" "wait 10" || return 1
    inspector_page "$work/page-after.png"
    # Pixels that differ by more than a quarter: a page's text, not the game showing through.
    changed=$(compare -metric AE -fuzz 25% "$work/page-before.png" "$work/page-after.png" null: 2>&1 || true)
    if [ "${changed%%.*}" -lt 500 ] 2> /dev/null; then
      echo "sanitize-run: the inspector's tab click at $x,$y did not change its page ($changed pixels)"
      ok=1
    fi
    mv "$work/page-after.png" "$work/page-before.png"
  done
  xdotool key F1
  send "$log" "wait 30" || return 1
  return "$ok"
}

# The run is driven through its command channel on its own virtual display: frames, the settings menu opened with
# Escape and its tabs clicked, the inspector (F1 in developer mode) opened and clicked, more frames, quit.
run_game() {
  local build=$1 work=$2 log=$3 channel=$2/channel display status=0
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
  if ! send "$log" "wait $RUN_FRAMES"; then
    echo "sanitize-run: the game did not show $RUN_FRAMES frames: no key or click was sent"
    status=1
  elif ! WINDOW=$(xdotool search --onlyvisible --name "Vesk Curbline 3" | head -n 1) || [ -z "$WINDOW" ]; then
    echo "sanitize-run: the game's window was not found: no key or click was sent"
    status=1
  elif ! drive_window "$log" "$work"; then
    status=1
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
