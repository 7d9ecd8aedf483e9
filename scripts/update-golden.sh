#!/usr/bin/env bash
# Rewrites the golden frames of the renderer's GPU tests from a run on this machine's device. Review each
# changed picture before committing it.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${VESK_BUILD_DIR:-build}"
cmake --build "$build_dir" --target kiln_framebuffer_renderer_gpu_tests kiln_framebuffer_sync_gpu_tests
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
for tests in kiln_framebuffer_renderer_gpu_tests kiln_framebuffer_sync_gpu_tests; do
  KILN_UPDATE_GOLDEN=1 VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation SDL_AUDIODRIVER=dummy \
    xvfb-run -a -s '-screen 0 1280x720x24 -noreset' "$OLDPWD/$build_dir/tests/$tests"
done
git -C "$OLDPWD" status --short tests/kiln/frame/golden
