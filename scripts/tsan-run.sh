#!/usr/bin/env bash
# The program under ThreadSanitizer, built with -DVESK_SANITIZE=thread into build-tsan/: the first-run build, then the
# test cartridge with --developer and frame interpolation (--refresh 60) on its own virtual display, driven as a person
# and a tool do it: the inspector opened with F1, the game paused on its Debugger tab (a click on the tab, then F4) and
# the window resized three times while paused, then resumed with F4, the settings menu opened and changed through the
# command channel (its Graphics tab, the resolution scale stepped: a resolution change; the anti-aliasing stepped: a
# sample count change, which lavapipe, without programmable sample locations, leaves as set-up made it), Alt+Enter and
# the menu's window mode (full screen and back: window resizes), the renderer's framebuffer switches changed (kilnfb),
# RDRAM saved (ramsave) and a frame shot (shot), the resolution scale stepped again with keys, the menu closed with
# Escape and the inspector with F1. Any ThreadSanitizer report fails it, and so does a step that did not happen (the
# window not found, a setting that did not change, a reply that did not come, the inspector's layout not written when it
# closed, no interpolated frame). Reports from inside the uninstrumented drivers and X libraries and SDL's unlocks of
# their locks are suppressed (scripts/tsan.supp). VESK_TSAN_FRAMES sets the game frames waited at each step (30),
# VESK_TSAN_LIMIT the seconds the run may take (1800).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v xdotool > /dev/null || { echo "xdotool is missing: bash scripts/install-deps.sh installs it"; exit 1; }
BUILD_DIR=${VESK_BUILD_DIR:-build-tsan}
FRAMES=${VESK_TSAN_FRAMES:-30}
RUN_LIMIT=${VESK_TSAN_LIMIT:-1800}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${VESK_BUILD_TYPE:-RelWithDebInfo} -DVESK_SANITIZE=thread
fi
cmake --build "$BUILD_DIR" -j "${VESK_JOBS:-3}" --target vesk3 vesk_resources testcart V64Orevad_program RIRErezad

export SDL_AUDIODRIVER=dummy
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
# No session bus: SDL's D-Bus start-up would fork dbus-launch from a process with sanitizer threads.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-session-bus"
fi
LOG=$WORK/game.log

fail() {
  echo "tsan-run: $*"
  FAILED=1
}

# True while the program runs and the run has time left.
alive() {
  kill -0 "$RUN_PID" 2> /dev/null && [ "$SECONDS" -lt "$RUN_END" ]
}

# Sends a command-channel line and waits for its reply, which it prints; false when the program ended or the run's
# time is up.
send() {
  local line=$1 count
  count=$(grep -c '^\[ctl\] ' "$LOG" || true)
  echo "$line" >&3
  while [ "$(grep -c '^\[ctl\] ' "$LOG" || true)" -le "$count" ]; do
    alive || { echo "tsan-run: no reply to \"$line\""; return 1; }
    sleep 1
  done
  grep '^\[ctl\] ' "$LOG" | tail -n 1
}

# Sends a line and checks that its reply matches a pattern (grep -E).
expect_reply() {
  local reply
  reply=$(send "$1") || return 1
  echo "$reply" | grep -q -E "$2" || { echo "tsan-run: \"$1\" answered \"$reply\""; return 1; }
}

# The value of a field of the menu's state line ("ui state"), e.g. open, tab, focus, res_scale.
ui_field() {
  send "ui state" | tr ' ' '\n' | sed -n "s/^$1=//p" | head -n 1
}

frames() {
  send "wait $FRAMES" > /dev/null
}

# The presents so far, from the last perf line (one a second).
presented() {
  grep -o 'presented_total=[0-9]*' "$LOG" | tail -n 1 | sed 's/.*=//;s/^$/0/'
}

# While the game is paused no game frame comes: waits for N more presents instead; false when the program ended or
# the run's time is up.
presents() {
  local target=$(($(presented) + $1))
  while [ "$(presented)" -lt "$target" ]; do
    alive || { echo "tsan-run: no $1 presents"; return 1; }
    sleep 1
  done
}

# The game's frame count ("stats").
game_frames() {
  send "stats" | sed -n 's/.* frames=\([0-9]*\) .*/\1/p'
}

# Waits, the step's frames at a time, until a field of "ui state" is (=) or is no longer (!=) a value; false after
# 20 looks or when no reply came.
until_field() {
  local looks=0
  until [ "$(ui_field "$1")" "$2" "$3" ]; do
    looks=$((looks + 1))
    [ "$looks" -le 20 ] && frames || return 1
  done
}

# A key as the X server delivers a typed one (XTEST) to the focused game window.
key() {
  xdotool windowfocus --sync "$WINDOW" && xdotool key "$1"
}

# On the inspector's Debugger tab (its place at 1280x720 in a fresh data folder's layout, as scripts/sanitize-run.sh
# clicks it) F4 pauses the game; the window is resized while paused, the swap chain following each size (the
# renderer's "swapchain WxH" line) with no game frame coming; F4 resumes it.
pause_and_resize() {
  local size lines before
  eval "$(xdotool getwindowgeometry --shell "$WINDOW" | sed 's/^/WIN_/')"
  xdotool mousemove --sync $((WIN_X + 220)) $((WIN_Y + 44)) && xdotool click 1 && frames || return 1
  key F4 && presents 5 || return 1
  before=$(game_frames) || return 1
  for size in 960x540 800x600 1280x720; do
    lines=$(grep -c "swapchain $size " "$LOG" || true)
    xdotool windowsize --sync "$WINDOW" "${size%x*}" "${size#*x}"
    until [ "$(grep -c "swapchain $size " "$LOG" || true)" -gt "$lines" ]; do
      presents 1 || { fail "the window made $size while paused: the swap chain did not follow"; return 1; }
    done
  done
  [ "$(game_frames)" = "$before" ] || { fail "F4 on the Debugger tab did not pause the game"; return 1; }
  key F4 && frames || { fail "F4 did not resume the game"; return 1; }
}

# Steps the resolution scale with keys: Down until the row has the focus (each press one row), then Right.
step_scale_with_keys() {
  local before=$1 presses=0
  while [ "$(ui_field focus)" != res_scale ]; do
    presses=$((presses + 1))
    [ "$presses" -le 20 ] || { fail "Down never reached the resolution scale row"; return 1; }
    key Down && frames
  done
  key Right && frames || return 1
  [ "$(ui_field res_scale)" != "$before" ] || { fail "Right on the resolution scale row left res_scale=$before"; return 1; }
}

# The run's steps, in order; the first that fails ends them.
drive() {
  local scale msaa layout=$WORK/data/kiln/kiln-imgui.ini
  send "wait 60" > /dev/null || return 1
  WINDOW=$(xdotool search --onlyvisible --name "Vesk Curbline 3" | head -n 1)
  [ -n "$WINDOW" ] || { fail "the game's window was not found"; return 1; }
  key F1 && frames || return 1
  pause_and_resize || return 1
  # The menu over the inspector, from the command channel: a resolution change and the framebuffer switches.
  send "ui esc" > /dev/null && frames || return 1
  [ "$(ui_field open)" = 1 ] || { fail "ui esc did not open the menu"; return 1; }
  send "ui tab 2" > /dev/null && frames || return 1
  scale=$(ui_field res_scale)
  expect_reply "ui click #res_scale" '^\[ctl\] ok ' && frames || return 1
  [ "$(ui_field res_scale)" != "$scale" ] || { fail "ui click #res_scale left res_scale=$scale"; return 1; }
  expect_reply "kilnfb ram=0 gpu=0" '^\[ctl\] ok kilnfb ram=0 gpu=0' && frames || return 1
  expect_reply "kilnfb ram=1 gpu=1" '^\[ctl\] ok kilnfb ram=1 gpu=1' || return 1
  # A sample count change, then full screen by Alt+Enter and back by the menu's window mode: each a settings update
  # the Gfx thread applies.
  msaa=$(ui_field msaa)
  expect_reply "ui click #msaa" '^\[ctl\] ok ' && frames || return 1
  until_field msaa != "$msaa" || { fail "ui click #msaa left msaa=$msaa"; return 1; }
  key alt+Return && frames || return 1
  until_field fullscreen = 1 || { fail "Alt+Enter did not switch to full screen"; return 1; }
  expect_reply "ui click #window_mode" '^\[ctl\] ok ' && frames || return 1
  until_field fullscreen = 0 || { fail "the menu's window mode did not switch back to a window"; return 1; }
  # RDRAM and a frame saved while the game runs.
  expect_reply "ramsave $WORK/rdram.bin" '^\[ctl\] ok ramsave ' || return 1
  expect_reply "shot $WORK/shot.png" '^\[ctl\] ok shot ' || return 1
  # The same with keys, then Escape closes the menu and F1 the inspector, which writes its layout.
  step_scale_with_keys "$(ui_field res_scale)" || return 1
  key Escape && frames || return 1
  [ "$(ui_field open)" = 0 ] || { fail "Escape did not close the menu"; return 1; }
  key F1 && frames || return 1
  [ -s "$layout" ] || { fail "no inspector layout in $layout: F1 did not open and close the inspector"; return 1; }
  expect_reply "hfr" ' interpolating=[1-9]' || { fail "no workload was interpolated"; return 1; }
}

FAILED=0
"$BUILD_DIR/vesk3" --config "$WORK/config" --rom "$BUILD_DIR/testcart/vesk3-test.z64" --build-game --no-ui \
  > "$WORK/first-run.log" 2>&1 || fail "the first-run build failed (exit $?)"

mkfifo "$WORK/channel"
Xvfb -displayfd 4 -screen 0 1280x720x24 -noreset 4> "$WORK/display" 2> "$WORK/xvfb.log" &
XVFB_PID=$!
while [ ! -s "$WORK/display" ]; do
  kill -0 "$XVFB_PID" 2> /dev/null || { echo "tsan-run: Xvfb did not start"; exit 1; }
  sleep 0.2
done
export DISPLAY=":$(cat "$WORK/display")"
XDG_DATA_HOME="$WORK/data" "$BUILD_DIR/vesk3" --config "$WORK/config" --rom "$BUILD_DIR/testcart/vesk3-test.z64" \
  --control --developer --verbose --skip-intro --refresh 60 --window 1280x720 < "$WORK/channel" > "$LOG" 2>&1 &
RUN_PID=$!
RUN_END=$((SECONDS + RUN_LIMIT))
exec 3> "$WORK/channel"
until grep -q '^\[ctl\] ok ready' "$LOG"; do
  alive || break
  sleep 1
done
started=$SECONDS
drive || fail "the run's steps stopped there"
echo quit >&3
exec 3>&-
status=0
wait "$RUN_PID" || status=$?
kill "$XVFB_PID" 2> /dev/null || true
wait "$XVFB_PID" 2> /dev/null || true
[ "$status" -eq 0 ] || fail "the game ended with exit status $status"
echo "tsan-run: the driven run took $((SECONDS - started)) s; $(grep -m1 '^\[vesk\] quit ' "$LOG" || echo 'no quit line')"
echo "tsan-run: the device at set-up: $(grep -m1 '^\[vesk\] gfx effective: ' "$LOG" || echo 'no effective line')"

for log in "$WORK/first-run.log" "$LOG"; do
  if grep -q 'WARNING: ThreadSanitizer' "$log"; then
    fail "$(grep -c 'WARNING: ThreadSanitizer' "$log") report(s) in $(basename "$log"):"
    grep -E '^SUMMARY: ThreadSanitizer' "$log" | sort | uniq -c | sort -rn || true
  fi
done
if [ "$FAILED" -ne 0 ]; then
  trap - EXIT
  echo "tsan-run: failed; logs kept in $WORK"
  exit 1
fi
echo "tsan-run: clean"
