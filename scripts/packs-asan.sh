#!/usr/bin/env bash
# Builds the zip reader and texture-pack tests with AddressSanitizer into build-asan/ and runs them: generated folder
# and zip packs, the table of damaged packs and the file-system and database tests. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VESK_BUILD_DIR:-build-asan}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${VESK_BUILD_TYPE:-RelWithDebInfo} -DVESK_SANITIZE=address
fi
cmake --build "$BUILD_DIR" -j "${VESK_JOBS:-3}" --target vesk_zip_tests kiln_textures_tests kiln_textures_gpu_tests
ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}" "$BUILD_DIR/tests/vesk_zip_tests"
ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}" "$BUILD_DIR/tests/kiln_textures_tests"
# The Vulkan loader and driver keep allocations past exit: leaks are checked in the tests above.
export ASAN_OPTIONS="detect_leaks=0 ${ASAN_OPTIONS:-}"
export VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation SDL_AUDIODRIVER=dummy
xvfb-run -a -s '-screen 0 1280x720x24 -noreset' "$BUILD_DIR/tests/kiln_textures_gpu_tests" --gtest_filter='PackTest.*'
