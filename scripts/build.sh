#!/usr/bin/env bash
# Configures and builds into build/ (or $VESK_BUILD_DIR): everything, or the targets $VESK_BUILD_TARGET names,
# separated by spaces (the run command builds `program`: the program, its resources, the two tools and the test
# cartridge).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VESK_BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${VESK_BUILD_TYPE:-RelWithDebInfo} "$@"
fi
read -r -a targets <<< "${VESK_BUILD_TARGET:-}"
cmake --build "$BUILD_DIR" -j "${VESK_JOBS:-$(nproc)}" ${targets[@]:+--target "${targets[@]}"}
