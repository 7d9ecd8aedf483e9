#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz/ with clang (ASan + UBSan, asserts on) into build-fuzz/ and runs
# each for a while. Usage: scripts/fuzz.sh [seconds per harness, default 120] [harness ...]
# Crashes are written as build-fuzz/fuzz/<harness>-crash-*; the corpus grows in build-fuzz/fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VESK_FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${1:-120}
shift || true
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" -G Ninja -DVESK_FUZZ=ON -DVESK_SANITIZE=address \
    -DVESK_TESTS=OFF -DVESK_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g"
fi
cmake --build "$BUILD_DIR" -j "${VESK_JOBS:-$(nproc)}" --target vesk_fuzzers
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  harnesses=(fuzz_erz fuzz_mod_symbols fuzz_recipe_toml fuzz_kiln_display_list fuzz_zip_reader fuzz_mod_manifest
    fuzz_mod_files fuzz_kiln_dds fuzz_spirv_module fuzz_kiln_pack_database fuzz_kiln_low_mip_cache
    fuzz_controls_cfg fuzz_command_channel fuzz_bps fuzz_display_list_passes fuzz_live_translation
    fuzz_ride_file fuzz_display_list_tools fuzz_ui_command fuzz_preset_library)
fi
for harness in "${harnesses[@]}"; do
  corpus="$BUILD_DIR/fuzz/corpus/$harness"
  mkdir -p "$corpus"
  echo "== $harness for ${SECONDS_EACH}s"
  "$BUILD_DIR/fuzz/$harness" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$BUILD_DIR/fuzz/$harness-" "$corpus" "tests/fuzz/seeds/${harness#fuzz_}"
done
