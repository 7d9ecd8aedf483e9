#!/usr/bin/env bash
# The program and the renderer's GPU tests under AddressSanitizer and UndefinedBehaviorSanitizer, built with gcc
# into build-asan/ and with clang into build-asan-clang/ (clang checks what gcc's UBSan does not, such as a value
# loaded into an enum that it cannot hold): for each, the first-run build and then the test cartridge on a virtual
# display, driven with xdotool's real pointer and keys as a person's: VESK_SANITIZE_FRAMES game frames, the settings
# menu opened and each tab clicked, the anti-aliasing and the resolution scale changed with clicks, the inspector
# opened over the menu and each of its tabs clicked, the menu closed under it, text typed into a field, F4 on the
# Debugger tab (paused) and the inspector closed, the window made smaller, and frames until the run has lasted
# VESK_SANITIZE_SECONDS (20); then every kiln_* GPU test binary and the Vulkan back end's tests
# (VESK_SANITIZE_GPU_TESTS=0 leaves them out). Any sanitizer report, a failed test or a failed run fails the script, and so does a run that has
# not shown its frames within VESK_SANITIZE_LIMIT seconds, a window that was not found (no key or click sent) and a
# step whose effect is not seen (in the menu's state, graphics.cfg, the screen or the game's frame count), each with a
# line saying which. VESK_SANITIZE_COMPILERS picks the compilers ("gcc clang"). Run it before a renderer issue is
# called resolved.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in xdotool import compare; do
  command -v "$tool" > /dev/null || { echo "$tool is missing: bash scripts/install-deps.sh installs it"; exit 1; }
done
COMPILERS=${VESK_SANITIZE_COMPILERS:-gcc clang}
# Game frames, not seconds: a sanitizer build's first frames take tens of seconds on the software driver.
RUN_FRAMES=${VESK_SANITIZE_FRAMES:-200}
RUN_LIMIT=${VESK_SANITIZE_LIMIT:-1200}
# The driven run lasts at least this long from the channel's first line.
GAME_SECONDS=${VESK_SANITIZE_SECONDS:-20}
# 0: the program only, without the renderer's GPU tests.
GPU_TESTS=${VESK_SANITIZE_GPU_TESTS:-1}

# Undefined behaviour stops the process like an ASan report. Leaks are checked at every exit (the program's
# quit checks before it ends at once); what the Vulkan loader, the software driver, the X libraries and libdbus
# keep past exit is suppressed (scripts/sanitize-run-lsan.supp).
export ASAN_OPTIONS="detect_leaks=1 abort_on_error=0 ${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize-run-lsan.supp print_suppressions=0 ${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
export VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation SDL_AUDIODRIVER=dummy
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# A write to the channel of a game that ended fails instead of ending the script.
trap '' PIPE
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

# Waits until the command succeeds: wait_for WHAT COMMAND...; false (with a line saying what did not come) when the
# program ended or the run's time is up.
wait_for() {
  local what=$1
  shift
  until "$@"; do
    if ! kill -0 "$RUN_PID" 2> /dev/null || [ "$SECONDS" -ge "$RUN_END" ]; then
      echo "sanitize-run: $what: the game ended or the run's time is up"
      return 1
    fi
    sleep 1
  done
}

replies() {
  grep -c '^\[ctl\] ' "$LOG" || true
}

more_replies_than() {
  [ "$(replies)" -gt "$1" ]
}

# Sends a command-channel line and waits for its reply; false (with a line saying so) when the program ended or the
# run's time is up.
send() {
  local line=$1 count
  count=$(replies)
  echo "$line" >&3 || { echo "sanitize-run: \"$line\" not sent: the game no longer reads its channel"; return 1; }
  wait_for "no reply to \"$line\"" more_replies_than "$count"
}

# The last reply of the command channel.
last_reply() {
  grep "^\[ctl\] " "$LOG" | tail -n 1
}

frames() {
  send "wait $1"
}

# The program's presents so far, from its last perf line (one a second).
presented() {
  grep -o 'presented_total=[0-9]*' "$LOG" | tail -n 1 | sed 's/.*=//;s/^$/0/'
}

presented_at_least() {
  [ "$(presented)" -ge "$1" ]
}

# While the game is paused no game frame comes: waits for N more presents instead.
presents() {
  wait_for "no $1 presents" presented_at_least $(($(presented) + $1))
}

# A field of the settings state ("ui state"): ui_field msaa.
ui_field() {
  send "ui state" && last_reply | tr ' ' '\n' | sed -n "s/^$1=//p" | head -n 1
}

# Fails (with a line saying what) unless the settings menu's state matches: "open=1 tab=2 ", "open=0 ".
expect_menu() {
  local state=$1 what=$2
  frames 10 && send "ui state" || return 1
  last_reply | grep -q "^\[ctl\] ok ui $state" ||
    { echo "sanitize-run: $what: the menu's state is not \"$state\": $(last_reply)"; return 1; }
}

# Places at 1280x720 in window points (the inspector's first-use layout: a fresh data folder, the Game editor at the
# top left), checked in screenshots. The menu's tabs (x y tab), in an order where each click changes the tab, ending
# on Graphics; its Graphics page scrolled to the end: the right arrows of Anti-aliasing and Resolution scale (the
# Anti-aliasing row without its description line: on the software driver it says what is drawn instead).
MENU_TABS=("430 99 1" "849 99 3" "1059 99 4" "220 99 0" "640 99 2")
MENU_MSAA_NEXT=(619 439)
MENU_SCALE_NEXT=(619 525)
# The Game editor's tabs (Textures, Debugger, Render, Presets, Configuration: each click changes the page); the part
# of the page a tab fills; the Configuration tab's Refresh Rate Target field; the Debugger tab's pause button.
INSPECTOR_TABS=("151 44" "220 44" "282 44" "341 44" "65 44")
INSPECTOR_PAGE=(24 64 180 300)
INSPECTOR_FIELD=(16 410 245 18)
INSPECTOR_DEBUGGER_TAB=(220 44)
INSPECTOR_PAUSE=(16 60 90 16)
# A part of the game's picture beside the Game editor.
GAME_PART=(560 40 700 600)

# Real input, as a person's: the pointer moved and clicked and keys pressed through the X server (xdotool without
# --window, which would send synthetic events), at the window's place on the screen ($WIN_X, $WIN_Y); keys go to
# the window that has the focus.
click() {
  xdotool mousemove --sync $((WIN_X + $1)) $((WIN_Y + $2))
  sleep 0.3
  xdotool click 1
}

# The text of the focused field replaced by typing.
type_over() {
  xdotool key ctrl+a && xdotool type --delay 100 "$1"
}

# A part of the screen as a picture: shot FILE X Y WIDTH HEIGHT (window points).
shot() {
  import -window root -crop "${4}x${5}+$((WIN_X + $2))+$((WIN_Y + $3))" +repage "$1"
}

# How many pixels of two pictures differ by more than a quarter (text, not the game showing through), or by more
# than the third argument.
changed() {
  compare -metric AE -fuzz "${3:-25%}" "$1" "$2" null: 2>&1 | awk '{ printf "%d", $1 + 0 }'
}

# Fails (with a line saying what) unless the part of the screen changes by at least MIN pixels after the command and
# 10 game frames (or presents, for a command that pauses the game):
# expect_change WHAT MIN "X Y WIDTH HEIGHT" frames|presents COMMAND...
expect_change() {
  local what=$1 min=$2 place settle=$4 count
  read -r -a place <<< "$3"
  shift 4
  shot "$WORK_RUN/before.png" "${place[@]}"
  "$@" && "$settle" 10 || return 1
  shot "$WORK_RUN/after.png" "${place[@]}"
  count=$(changed "$WORK_RUN/before.png" "$WORK_RUN/after.png")
  [ "$count" -ge "$min" ] || { echo "sanitize-run: $what did not change the screen ($count pixels)"; return 1; }
}

# The game's frame count ("stats").
game_frames() {
  send "stats" && last_reply | sed -n 's/.* frames=\([0-9]*\) .*/\1/p'
}

# Paused: over 10 presents the game shows no new frame and its picture holds; else a line saying what.
expect_paused() {
  local what=$1 before after count
  before=$(game_frames) || return 1
  shot "$WORK_RUN/game-1.png" "${GAME_PART[@]}"
  presents 10 || return 1
  shot "$WORK_RUN/game-2.png" "${GAME_PART[@]}"
  after=$(game_frames) || return 1
  [ "$after" = "$before" ] || { echo "sanitize-run: $what: the game went on (frames $before, then $after)"; return 1; }
  count=$(changed "$WORK_RUN/game-1.png" "$WORK_RUN/game-2.png" 10%)
  [ "$count" -eq 0 ] || { echo "sanitize-run: $what: the game's picture changed ($count pixels)"; return 1; }
}

# A select of the menu's Graphics page stepped with a click on its right arrow: its value in the menu's state and in
# graphics.cfg must change.
expect_setting_click() {
  local field=$1 x=$2 y=$3 before after
  before=$(ui_field "$field") || return 1
  click "$x" "$y" && frames 10 || return 1
  after=$(ui_field "$field") || return 1
  [ "$after" != "$before" ] || { echo "sanitize-run: the click at $x,$y left $field=$before"; return 1; }
  grep -q "^$field=$after\$" "$WORK_RUN/config/graphics.cfg" ||
    { echo "sanitize-run: graphics.cfg does not hold $field=$after"; return 1; }
}

# The settings menu: Escape opens it, each tab click shows its tab, then on the Graphics page scrolled to its end a
# click changes the anti-aliasing and one the resolution scale.
drive_menu() {
  local spot x y tab
  xdotool key Escape
  expect_menu "open=1 " "Escape" || return 1
  for spot in "${MENU_TABS[@]}"; do
    read -r x y tab <<< "$spot"
    click "$x" "$y"
    expect_menu "open=1 tab=$tab " "the click at $x,$y" || return 1
  done
  xdotool mousemove --sync $((WIN_X + 640)) $((WIN_Y + 400))
  xdotool click --repeat 10 5
  frames 10 || return 1
  expect_setting_click msaa "${MENU_MSAA_NEXT[@]}" || return 1
  expect_setting_click res_scale "${MENU_SCALE_NEXT[@]}"
}

# The inspector: F1 opens it over the menu, each tab click changes its page; Escape then closes the menu under it.
# Text typed into a field shows there; on the Debugger tab F4 pauses (the button says so, the game shows no new frame
# and its picture holds), and F1 closes the inspector, which lets the game go on.
drive_inspector() {
  local spot x y
  expect_change "F1 over the menu" 500 "${INSPECTOR_PAGE[*]}" frames xdotool key F1 || return 1
  for spot in "${INSPECTOR_TABS[@]}"; do
    read -r x y <<< "$spot"
    expect_change "the inspector's tab click at $x,$y" 500 "${INSPECTOR_PAGE[*]}" frames click "$x" "$y" || return 1
  done
  xdotool key Escape
  expect_menu "open=0 " "Escape with the inspector open" || return 1
  click $((INSPECTOR_FIELD[0] + 100)) $((INSPECTOR_FIELD[1] + 8)) && frames 5 || return 1
  expect_change "text typed into the Refresh Rate Target field" 20 "${INSPECTOR_FIELD[*]}" frames \
    type_over 45 || return 1
  xdotool key Return
  click "${INSPECTOR_DEBUGGER_TAB[@]}" && frames 10 || return 1
  expect_change "F4 on the Debugger tab" 20 "${INSPECTOR_PAUSE[*]}" presents xdotool key F4 || return 1
  expect_paused "F4 on the Debugger tab" || return 1
  xdotool key F1
  frames 10 || { echo "sanitize-run: the game did not go on when the inspector closed"; return 1; }
}

# The window made smaller: the renderer's swap chain follows it.
drive_resize() {
  local lines
  lines=$(grep -c 'swapchain 960x540 ' "$LOG" || true)
  xdotool windowsize --sync "$WINDOW" 960 540
  frames 20 || return 1
  [ "$(grep -c 'swapchain 960x540 ' "$LOG" || true)" -gt "$lines" ] ||
    { echo "sanitize-run: the window made 960x540: the swap chain did not follow"; return 1; }
}

# The keys and clicks of the run, each checked; then more frames until the game has run for GAME_SECONDS.
drive_window() {
  eval "$(xdotool getwindowgeometry --shell "$WINDOW" | sed 's/^/WIN_/')"
  xdotool windowfocus --sync "$WINDOW"
  xdotool mousemove --sync $((WIN_X + WIN_WIDTH / 2)) $((WIN_Y + WIN_HEIGHT / 2))
  drive_menu && drive_inspector && drive_resize || return 1
  while [ $((SECONDS - GAME_STARTED)) -lt "$GAME_SECONDS" ]; do
    frames 10 || return 1
  done
}

# The run is driven through its command channel on its own virtual display: frames, the settings menu opened with
# Escape and its tabs clicked, the inspector (F1 in developer mode) opened and clicked, more frames, quit.
run_game() {
  local build=$1 work=$2 channel=$2/channel display status=0
  LOG=$3
  WORK_RUN=$work
  mkfifo "$channel"
  Xvfb -displayfd 4 -screen 0 1280x720x24 -noreset 4> "$work/display" 2> "$work/xvfb.log" &
  XVFB_PID=$!
  while [ ! -s "$work/display" ]; do
    kill -0 "$XVFB_PID" 2> /dev/null || { echo "sanitize-run: Xvfb did not start"; return 1; }
    sleep 0.2
  done
  display=":$(cat "$work/display")"
  DISPLAY=$display XDG_DATA_HOME="$work/data" "$build/vesk3" --config "$work/config" --rom "$build/testcart/vesk3-test.z64" \
    --control --developer --verbose --skip-intro --window 1280x720 < "$channel" > "$LOG" 2>&1 &
  RUN_PID=$!
  RUN_END=$((SECONDS + RUN_LIMIT))
  exec 3> "$channel"
  export DISPLAY=$display
  # The channel's first line says it is ready; each command then has one reply.
  until grep -q '^\[ctl\] ok ready' "$LOG"; do
    kill -0 "$RUN_PID" 2> /dev/null && [ "$SECONDS" -lt "$RUN_END" ] || break
    sleep 1
  done
  GAME_STARTED=$SECONDS
  if ! frames "$RUN_FRAMES"; then
    echo "sanitize-run: the game did not show $RUN_FRAMES frames: no key or click was sent"
    status=1
  elif ! WINDOW=$(xdotool search --onlyvisible --name "Vesk Curbline 3" | head -n 1) || [ -z "$WINDOW" ]; then
    echo "sanitize-run: the game's window was not found: no key or click was sent"
    status=1
  elif ! drive_window; then
    status=1
  fi
  unset DISPLAY
  if [ "$SECONDS" -ge "$RUN_END" ]; then
    echo "sanitize-run: the game showed too few frames in ${RUN_LIMIT} s"
    status=1
  fi
  echo quit >&3 || true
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
  local gpu_tests=""
  [ "$GPU_TESTS" = 0 ] || gpu_tests=$(ninja -C "$build" -t targets all |
    sed -n -E 's#^(tests/(kiln_[a-z_]*(gpu|stress)_tests|easel_vulkan[a-z_]*_tests)): .*#\1#p' | sort -u)
  # shellcheck disable=SC2086
  cmake --build "$build" -j "${VESK_JOBS:-3}" --target vesk3 vesk_resources testcart V64Orevad_program RIRErezad \
    ${gpu_tests:+$(basename -a $gpu_tests)}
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
