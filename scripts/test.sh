#!/usr/bin/env bash
# Installs what is needed, builds, cross-builds the Windows code and its test programs, checks the module graph of
# both builds and runs every test: the Linux build's, then the Windows programs under Wine (ctest label windows, in
# build-mingw).
# Options are passed to both ctest runs (for example -L unit); with exactly -L windows the Linux build and its tests
# are left out but for what the Windows program's tests run: the program with its resources and the test cartridge,
# and the tool that makes the Windows game library.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VESK_BUILD_DIR:-build}
WIN_BUILD_DIR=${VESK_WIN_BUILD_DIR:-build-mingw}
windows_only=0
if [ "$*" = "-L windows" ] || [ "$*" = "-Lwindows" ]; then windows_only=1; fi
bash scripts/install-deps.sh
bash scripts/format-check.sh
if [ $windows_only = 0 ]; then
  # A build folder the run command configured has the tests and benchmarks off.
  if grep -q -E '^VESK_(TESTS|BENCH):BOOL=OFF' "$BUILD_DIR/CMakeCache.txt" 2> /dev/null; then
    cmake -S . -B "$BUILD_DIR" -DVESK_TESTS=ON -DVESK_BENCH=ON
  fi
  bash scripts/build.sh
else
  VESK_BUILD_TARGET="program vesk3_windows_game" bash scripts/build.sh
fi
bash scripts/windows-check.sh
# The target graph points one way and private headers stay inside their modules, in both builds.
if [ $windows_only = 0 ]; then
  python3 scripts/check-graph.py --build "$BUILD_DIR"
fi
python3 scripts/check-graph.py --build "$WIN_BUILD_DIR"
export VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation
export SDL_AUDIODRIVER=dummy
# -noreset: the server must not reset when one test's last connection closes.
XVFB=(xvfb-run -a -s '-screen 0 1280x720x24 -noreset')
status=0
if [ $windows_only = 0 ]; then
  "${XVFB[@]}" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${VESK_JOBS:-$(nproc)}" "$@" || status=$?
fi
"${XVFB[@]}" ctest --test-dir "$WIN_BUILD_DIR" --output-on-failure -j "${VESK_JOBS:-$(nproc)}" "$@" || status=$?
exit $status
