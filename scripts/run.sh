#!/usr/bin/env bash
# Installs what is needed, builds, and runs the program on the test cartridge.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${VESK_BUILD_DIR:-build}
CONFIG=${VESK_RUN_CONFIG:-$(mktemp -d)}
echo "settings folder: $CONFIG"
"$BUILD_DIR/vesk3" --config "$CONFIG" --features
