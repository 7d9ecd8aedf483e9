# Sourced by the program benchmarks: runs the calling script under its own virtual display when there is none, and
# builds the test cartridge's game library into a fresh settings folder. Sets BUILD_DIR, ROM, WORK (a temporary
# folder removed on exit) and CONFIG (the settings folder in it); print_load prints the machine's load.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s '-screen 0 1280x720x24 -noreset' bash "$0" "$@"
fi
BUILD_DIR=${VESK_BUILD_DIR:-build}
ROM="$BUILD_DIR/testcart/vesk3-test.z64"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
CONFIG="$WORK/config"
mkdir -p "$CONFIG"
export SDL_AUDIODRIVER=dummy
unset VK_INSTANCE_LAYERS

"$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --build-game --no-ui > "$WORK/build.log" 2>&1 ||
  { cat "$WORK/build.log"; exit 1; }

print_load() {
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
}
