#!/usr/bin/env bash
# Fuzzes the display-list interpreter with libFuzzer (clang-14, ASan and UBSan): scripts/fuzz-kiln.sh [seconds].
# Builds into build-fuzz/; crashes and the corpus stay there.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-120}
OUT=build-fuzz
mkdir -p "$OUT/corpus"
SOURCES=(
  tests/fuzz/kiln_display_list_fuzz.cpp tests/kiln/hle/StandInMicrocode.cpp
  kiln/app/Profiler.cpp kiln/app/UserConfiguration.cpp
  kiln/hle/DisplayListInterpreter.cpp kiln/hle/DrawCallRecording.cpp kiln/hle/ExtendedGBI.cpp
  kiln/hle/GBIDatabase.cpp kiln/hle/GBIManager.cpp kiln/hle/RDP.cpp kiln/hle/RDPCommands.cpp kiln/hle/RDPDraw.cpp
  kiln/hle/RDPLoads.cpp kiln/hle/State.cpp
  kiln/render/records/FixedRect.cpp kiln/render/records/FramebufferPair.cpp kiln/render/records/Workload.cpp
  kiln/textures/TMEMHash.cpp
)
clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. \
  "${SOURCES[@]}" -lxxhash -o "$OUT/kiln_display_list_fuzz"
"$OUT/kiln_display_list_fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -rss_limit_mb=2048 \
  -artifact_prefix="$OUT/" "$OUT/corpus"
