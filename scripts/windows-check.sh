#!/usr/bin/env bash
# Cross-compiles the Windows program, the Windows code and its test programs with mingw-w64 (the libraries first,
# each built once from Debian's source); ctest in the build folder runs the programs under Wine (scripts/test.sh
# does). The program's tests take the test cartridge and its recipe from the Linux build (target testcart).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VESK_WIN_BUILD_DIR:-build-mingw}
# imgui after freetype, which its rasteriser uses.
for package in sdl2 zstd freetype imgui asmjit; do
  bash scripts/windows-package.sh "$package" "$BUILD_DIR"
done
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DVESK_WINDOWS_ONLY=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DVESK_LINUX_BUILD_DIR="$(realpath -m "${VESK_BUILD_DIR:-build}")"
fi
cmake --build "$BUILD_DIR" -j "${VESK_JOBS:-$(nproc)}"
