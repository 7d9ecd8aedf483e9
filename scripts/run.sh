#!/usr/bin/env bash
# Installs what is needed, builds, and runs the program on the test cartridge: the first-run build of the
# game library, then the game. With a display the game opens in a window; without one it runs under Xvfb
# for a few seconds with the intro skipped and leaves a screenshot of the course and one with the settings menu
# opened over it through the command channel.
# VESK_RUN_CONFIG names the settings folder (default: a fresh temporary one); VESK_RUN_SECONDS the run length.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --run
# Only what the program needs; the test command builds the rest.
VESK_BUILD_TARGET=program bash scripts/build.sh
BUILD_DIR=${VESK_BUILD_DIR:-build}
ROM="$BUILD_DIR/testcart/vesk3-test.z64"
CONFIG=${VESK_RUN_CONFIG:-$(mktemp -d)}
echo "settings folder: $CONFIG"

if [ -n "${DISPLAY:-}" ]; then
  exec "$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --verbose ${VESK_RUN_SECONDS:+--seconds "$VESK_RUN_SECONDS"}
fi

SHOT="$CONFIG/screenshot.png"
MENU_SHOT="$CONFIG/screenshot-menu.png"
# First-run build in console mode, then the game in a window on a virtual display: one screenshot of the course,
# then the settings menu opened through the command channel and a second screenshot with it over the course.
"$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --build-game --no-ui
xvfb-run -a -s '-screen 0 1280x720x24 -noreset' bash -c '
  {
    sleep $(( $4 - 4 ))
    xwd -root -silent | convert xwd:- "$5" || echo "no screenshot taken" >&2
    echo "ui esc"
    sleep 2
    xwd -root -silent | convert xwd:- "$6" || echo "no menu screenshot taken" >&2
  } | "$1" --config "$2" --rom "$3" --seconds "$4" --verbose --skip-intro --control
' run "$BUILD_DIR/vesk3" "$CONFIG" "$ROM" "${VESK_RUN_SECONDS:-16}" "$SHOT" "$MENU_SHOT"
echo "screenshot: $SHOT"
echo "screenshot with the settings menu: $MENU_SHOT"
