# Sourced by the program benchmarks: runs the calling script under its own virtual display when there is none, and
# builds the test cartridge's game library into a fresh settings folder. Sets BUILD_DIR, ROM, WORK (a temporary
# folder removed on exit), CONFIG (the settings folder in it) and XDG_DATA_HOME (the renderer's data folder in it);
# print_load prints the machine's load; new_machine FOLDER points the driver's shader cache and the renderer's data
# folder at fresh folders in FOLDER, as on a machine that never ran the program.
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
# The renderer's data folder (its list of draw states and the record of those this machine's driver compiled).
export XDG_DATA_HOME="$WORK/data"
export SDL_AUDIODRIVER=dummy
unset VK_INSTANCE_LAYERS

"$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --build-game --no-ui > "$WORK/build.log" 2>&1 ||
  { cat "$WORK/build.log"; exit 1; }

new_machine() {
  rm -rf "$1"
  mkdir -p "$1/shader-cache" "$1/data"
  export MESA_SHADER_CACHE_DIR="$1/shader-cache" XDG_DATA_HOME="$1/data"
  unset MESA_SHADER_CACHE_DISABLE
}

print_load() {
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
}
