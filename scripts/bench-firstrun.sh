#!/usr/bin/env bash
# First-run build benchmark at a whole game's size: builds the benchmark cartridge (bench/bigcart) and runs
# firstrun_big_build_bench pinned with taskset to 2 CPUs (2 build jobs) and to 8 CPUs (8 jobs).
#   bash scripts/bench-firstrun.sh [repetitions]   (default 3; Google Benchmark prints mean, median, stddev)
# Each result carries its anchor (anchor_s: one plain clang -O2 compile of a fixed file per job, all at once,
# timed beside the build) and load1 (the system's load when it started); compare build_per_anchor between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VESK_BUILD_DIR:-build}
repetitions=${1:-3}
bash scripts/build.sh
cmake --build "$BUILD_DIR" -j "${VESK_JOBS:-$(nproc)}" --target bigcart firstrun_big_build_bench
cpus=$(nproc)
for jobs in 2 8; do
  if [ "$jobs" -gt "$cpus" ]; then
    echo "skipping $jobs jobs: only $cpus CPUs" >&2
    continue
  fi
  taskset -c "0-$((jobs - 1))" "$BUILD_DIR/bench/firstrun_big_build_bench" --benchmark_filter="jobs:$jobs/" \
    --benchmark_repetitions="$repetitions"
done
