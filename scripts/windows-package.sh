#!/usr/bin/env bash
# Builds one library for the Windows program from Debian's own source package, once, into the cross build's folder
# (BUILD_DIR/NAME/install); a later run finds it there and does nothing. The source comes through the project's
# deb-src list (scripts/install-deps.sh). Only the parts the program uses are built.
#   windows-package.sh NAME [BUILD_DIR]    NAME: sdl2, zstd, freetype, imgui (after freetype), asmjit
set -euo pipefail
cd "$(dirname "$0")/.."
NAME=$1
BUILD_DIR=${2:-${VESK_WIN_BUILD_DIR:-build-mingw}}
ROOT=$(realpath -m "$BUILD_DIR/$NAME")
PREFIX=$ROOT/install
SOURCE_SUBDIR=""
case "$NAME" in
sdl2)
  PACKAGE=libsdl2
  MARKER=lib/cmake/SDL2/SDL2Config.cmake
  OPTIONS=(-DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=ON -DSDL2_DISABLE_UNINSTALL=ON
    -DSDL_ATOMIC=ON -DSDL_AUDIO=ON -DSDL_VIDEO=ON -DSDL_RENDER=ON -DSDL_EVENTS=ON -DSDL_JOYSTICK=ON
    -DSDL_HIDAPI=ON -DSDL_VIRTUAL_JOYSTICK=ON -DSDL_THREADS=ON -DSDL_TIMERS=ON -DSDL_FILE=ON -DSDL_LOADSO=ON
    -DSDL_CPUINFO=ON -DSDL_VULKAN=ON
    -DSDL_HAPTIC=OFF -DSDL_POWER=OFF -DSDL_FILESYSTEM=OFF -DSDL_SENSOR=OFF -DSDL_LOCALE=OFF -DSDL_MISC=OFF
    -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF -DSDL_RENDER_D3D=OFF -DSDL_DISKAUDIO=OFF -DSDL_OFFSCREEN=OFF)
  ;;
zstd)
  # The library alone: no programs, no legacy formats, no threads of its own.
  PACKAGE=libzstd
  MARKER=lib/cmake/zstd/zstdConfig.cmake
  SOURCE_SUBDIR=build/cmake
  OPTIONS=(-DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF
    -DZSTD_LEGACY_SUPPORT=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF)
  ;;
freetype)
  # TrueType and OpenType faces as the menu loads them, with Debian's mingw zlib (the program links it too; FreeType's
  # own copy would define its functions twice): no PNG glyphs or shaping library.
  PACKAGE=freetype
  MARKER=lib/cmake/freetype/freetype-config.cmake
  OPTIONS=(-DBUILD_SHARED_LIBS=OFF -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DZLIB_USE_STATIC_LIBS=ON)
  ;;
imgui)
  # Debian's source has no build of its own for Windows: cmake/windows-imgui builds the core with its FreeType
  # rasteriser and stb's rectangle packer and TrueType reader, as Debian's library is built.
  PACKAGE=imgui
  MARKER=lib/libimgui.a
  OPTIONS=(-DIMGUI_SOURCE_DIR="$ROOT/source" -DSTB_INCLUDE_DIR=/usr/include/stb
    -DCMAKE_PREFIX_PATH="$(realpath -m "$BUILD_DIR/freetype/install")")
  ;;
asmjit)
  # The x86-64 back end only.
  PACKAGE=asmjit
  MARKER=lib/cmake/asmjit/asmjit-config.cmake
  OPTIONS=(-DASMJIT_STATIC=ON -DASMJIT_NO_FOREIGN=ON -DASMJIT_NO_NATVIS=ON -DASMJIT_TEST=OFF)
  ;;
*)
  echo "usage: windows-package.sh sdl2|zstd|freetype|imgui|asmjit [BUILD_DIR]" >&2
  exit 2
  ;;
esac
if [ -f "$PREFIX/$MARKER" ]; then
  exit 0
fi
TOOLCHAIN=$(realpath cmake/mingw-w64.cmake)
CMAKE_SOURCE=$ROOT/source/$SOURCE_SUBDIR
if [ "$NAME" = imgui ]; then CMAKE_SOURCE=$(realpath cmake/windows-imgui); fi
rm -rf "$ROOT"
mkdir -p "$ROOT/download"
TIMEFORMAT="$NAME for Windows built in %R s (CPU %U s user, %S s system) ($PREFIX)"
time {
  # apt checks the files against the signed source index (dpkg-source then warns that it has no key of its own
  # for the .dsc's signature).
  (cd "$ROOT/download" && apt-get source -q --download-only "$PACKAGE" >"$ROOT/download.log" 2>&1) ||
    { cat "$ROOT/download.log"; exit 1; }
  dpkg-source -x "$ROOT"/download/"${PACKAGE}"_*.dsc "$ROOT/source" >/dev/null 2>&1
  cmake -S "$CMAKE_SOURCE" -B "$ROOT/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" "${OPTIONS[@]}" \
    >"$ROOT/configure.log" 2>&1 || { tail -n 40 "$ROOT/configure.log"; exit 1; }
  cmake --build "$ROOT/build" -j "${VESK_JOBS:-$(nproc)}" >"$ROOT/build.log" ||
    { grep -B2 -A20 FAILED "$ROOT/build.log"; exit 1; }
  cmake --install "$ROOT/build" >/dev/null
  # Only the installed library and headers are kept.
  rm -rf "$ROOT/download" "$ROOT/source" "$ROOT/build" "$ROOT"/*.log
}
