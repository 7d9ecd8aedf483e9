#!/usr/bin/env bash
# Installs what is needed, builds, and runs the program on the test cartridge: the first-run build of the
# game library, then the game. With a display the game opens in a window; without one it runs under Xvfb
# with the intro skipped until it has shown the course, and leaves a screenshot of the course and one with the
# settings menu opened over it through the command channel.
# VESK_RUN_CONFIG names the settings folder (default: a fresh temporary one); VESK_RUN_SECONDS the run length (a
# limit without a display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --run
# Only what the program needs, configured without the tests and benchmarks (whose packages the test command
# installs); the test command turns them on and builds the rest.
VESK_BUILD_TARGET=program bash scripts/build.sh -DVESK_TESTS=OFF -DVESK_BENCH=OFF
BUILD_DIR=${VESK_BUILD_DIR:-build}
ROM="$BUILD_DIR/testcart/vesk3-test.z64"
CONFIG=${VESK_RUN_CONFIG:-$(mktemp -d)}
echo "settings folder: $CONFIG"

if [ -n "${DISPLAY:-}" ]; then
  exec "$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --verbose ${VESK_RUN_SECONDS:+--seconds "$VESK_RUN_SECONDS"}
fi

SHOT="$CONFIG/screenshot.png"
MENU_SHOT="$CONFIG/screenshot-menu.png"
# First-run build in console mode (the game library, and the renderer's draw states when this machine's driver has
# not compiled them yet), then the game in a window on a virtual display, driven through its command channel: once
# the course's song has loaded and the game has shown VESK_RUN_FRAMES frames after it (deadline a minute each), a
# screenshot of the course; then the settings menu opened and a second screenshot with it over the course. The
# game's output is kept in run.log there.
"$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --build-game --no-ui
xvfb-run -a -s '-screen 0 1280x720x24 -noreset' bash -c '
  set -u
  shot() { xwd -root -silent | convert xwd:- "$1"; }
  # Reads the game'"'"'s lines until one begins with $1 or $2 seconds passed; the line read last is in $line.
  wait_line() {
    local until=$((SECONDS + $2))
    while [ "$SECONDS" -lt "$until" ]; do
      IFS= read -r -t $((until - SECONDS)) line <&"$from_game" || { [ $? -gt 128 ] && continue; return 1; }
      case "$line" in "$1"*) return 0 ;; esac
    done
    return 1
  }
  coproc GAME {
    set -o pipefail
    "$1" --config "$2" --rom "$3" --seconds "$4" --verbose --skip-intro --control | tee "$2/run.log"
  }
  pid=$GAME_PID
  # Kept past the game'"'"'s end (bash forgets a finished coprocess'"'"'s descriptors); a line to a game that ended fails
  # instead of ending this script.
  exec {from_game}<&"${GAME[0]}" {to_game}>&"${GAME[1]}"
  trap "" PIPE
  line=""
  failed=0
  started=$EPOCHREALTIME
  # The course has started once its song loads (the intro is skipped); its frames follow.
  if wait_line "[ctl] ok ready" 60 && wait_line "[vesk] music: song 1 loads" 60 && echo "wait $7" >&"$to_game" &&
    wait_line "[ctl] ok wait frames=" 60; then
    echo "the course is on screen ($7 game frames after its song loaded) $(awk -v a="$started" -v b="$EPOCHREALTIME" "BEGIN { printf \"%.1f\", b - a }") s after the start"
  else
    echo "the course was not on screen within a minute ($7 game frames after its song loaded asked for; the last line: ${line:-none})" >&2
    failed=1
  fi
  shot "$5" || echo "no screenshot taken" >&2
  if echo "ui esc" 2> /dev/null >&"$to_game" && echo "wait 10" 2> /dev/null >&"$to_game"; then
    wait_line "[ctl] ok wait frames=" 30 || echo "the menu was not drawn within 30 s" >&2
    shot "$6" || echo "no menu screenshot taken" >&2
    echo quit >&"$to_game" || true
  fi
  cat <&"$from_game" > /dev/null || true
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { echo "the game ended with exit status $status; its output: $2/run.log" >&2; failed=1; }
  grep -E "^\[vesk\] (first game frame presented|quit) t=" "$2/run.log" || true
  exit "$failed"
' run "$BUILD_DIR/vesk3" "$CONFIG" "$ROM" "${VESK_RUN_SECONDS:-150}" "$SHOT" "$MENU_SHOT" "${VESK_RUN_FRAMES:-30}" || status=$?
echo "screenshot: $SHOT"
echo "screenshot with the settings menu: $MENU_SHOT"
exit "${status:-0}"
