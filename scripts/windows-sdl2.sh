#!/usr/bin/env bash
# Builds SDL2 for the Windows program from Debian's own source package, once, into the cross build's folder
# (BUILD_DIR/sdl2/install); a later run finds it there and does nothing. The source comes through the project's
# deb-src list (scripts/install-deps.sh). Only the subsystems the program uses are built.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-${VESK_WIN_BUILD_DIR:-build-mingw}}
ROOT=$(realpath -m "$BUILD_DIR/sdl2")
PREFIX=$ROOT/install
if [ -f "$PREFIX/lib/libSDL2.a" ] && [ -f "$PREFIX/lib/cmake/SDL2/SDL2Config.cmake" ]; then
  exit 0
fi
TOOLCHAIN=$(realpath cmake/mingw-w64.cmake)
start=$(date +%s)
rm -rf "$ROOT"
mkdir -p "$ROOT/download"
# apt checks the files against the signed source index (dpkg-source then warns that it has no key of its own
# for the .dsc's signature).
(cd "$ROOT/download" && apt-get source -q --download-only libsdl2)
dpkg-source -x "$ROOT"/download/libsdl2_*.dsc "$ROOT/source" >/dev/null

cmake -S "$ROOT/source" -B "$ROOT/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=ON -DSDL2_DISABLE_UNINSTALL=ON \
  -DSDL_ATOMIC=ON -DSDL_AUDIO=ON -DSDL_VIDEO=ON -DSDL_RENDER=ON -DSDL_EVENTS=ON -DSDL_JOYSTICK=ON \
  -DSDL_HIDAPI=ON -DSDL_VIRTUAL_JOYSTICK=ON -DSDL_THREADS=ON -DSDL_TIMERS=ON -DSDL_FILE=ON -DSDL_LOADSO=ON \
  -DSDL_CPUINFO=ON -DSDL_VULKAN=ON \
  -DSDL_HAPTIC=OFF -DSDL_POWER=OFF -DSDL_FILESYSTEM=OFF -DSDL_SENSOR=OFF -DSDL_LOCALE=OFF -DSDL_MISC=OFF \
  -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF -DSDL_RENDER_D3D=OFF -DSDL_DISKAUDIO=OFF -DSDL_OFFSCREEN=OFF \
  >"$ROOT/configure.log" || { tail -n 40 "$ROOT/configure.log"; exit 1; }
cmake --build "$ROOT/build" -j "${VESK_JOBS:-$(nproc)}" >"$ROOT/build.log" || { grep -B2 -A20 FAILED "$ROOT/build.log"; exit 1; }
cmake --install "$ROOT/build" >/dev/null
# Only the installed library and headers are kept.
rm -rf "$ROOT/download" "$ROOT/source" "$ROOT/build" "$ROOT"/*.tar.*
echo "SDL2 for Windows built in $(($(date +%s) - start)) s ($PREFIX)"
