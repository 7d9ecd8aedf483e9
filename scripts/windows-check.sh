#!/usr/bin/env bash
# Cross-compiles the Windows code and its test programs with mingw-w64 (SDL2 first, built once from Debian's source);
# ctest in the build folder runs the programs under Wine (scripts/test.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VESK_WIN_BUILD_DIR:-build-mingw}
bash scripts/windows-sdl2.sh "$BUILD_DIR"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DVESK_WINDOWS_ONLY=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$BUILD_DIR" -j "${VESK_JOBS:-$(nproc)}"
