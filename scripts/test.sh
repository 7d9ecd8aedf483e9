#!/usr/bin/env bash
# Installs what is needed, builds, cross-checks the Windows code, checks the module graph and runs every test.
# Options are passed to ctest (for example -L unit).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/format-check.sh
bash scripts/build.sh
bash scripts/windows-check.sh
BUILD_DIR=${VESK_BUILD_DIR:-build}
# The target graph points one way and private headers stay inside their modules.
python3 scripts/check-graph.py --build "$BUILD_DIR"
export VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation
export SDL_AUDIODRIVER=dummy
# -noreset: the server must not reset when one test's last connection closes.
xvfb-run -a -s '-screen 0 1280x720x24 -noreset' \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${VESK_JOBS:-$(nproc)}" "$@"
