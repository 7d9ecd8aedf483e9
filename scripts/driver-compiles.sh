#!/usr/bin/env bash
# What the driver still compiles while the game runs (lavapipe: its LLVM modules, found through gdb breakpoints
# on libLLVM's entry points; scripts/driver-compiles.py): vesk3 on the test cartridge with --skip-intro for
# VESK_BENCH_SECONDS (default 16) under gdb, on a new machine (a fresh driver cache and renderer data folder) after
# the first-run build and its renderer step (VESK_SKIP_RENDERER_STEP=1 leaves the step out). Prints each compile
# with its start (seconds since the process started), thread (the driver's queue thread is named "Kiln Prepare"
# after its starter), module and milliseconds, then the compiles and the modules taken from the disk cache per
# thread. gdb slows the start and each module: use it to find what is compiled, and bench-stall.sh for the times.
SECONDS_RUN=${VESK_BENCH_SECONDS:-16}
. "$(dirname "$0")/bench-setup.sh"
new_machine "$WORK/new"
"$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --build-game --no-ui > "$WORK/new-build.log" 2>&1 ||
  { cat "$WORK/new-build.log" >&2; exit 1; }
print_load
export DRIVER_COMPILES_OUT="$WORK/modules.txt" DRIVER_COMPILES_START=$EPOCHREALTIME
# The game quits through its command channel once the time has passed.
{ sleep "$SECONDS_RUN"; echo quit; } | gdb -q -batch -x scripts/driver-compiles.py -ex run --args \
  "$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --skip-intro --control --verbose > "$WORK/game.log" 2>&1 || true
grep -h "first game frame presented" "$WORK/game.log" || echo "no game frame presented"
echo "compiles (start s, thread, module, ms):"
awk '$4 == "compiled" { printf "  %7.2f %-24s %-24s %5d\n", $1, $2, $3, $5 }' "$WORK/modules.txt"
echo "per thread:"
awk '{ n[$2 " " $4]++; ms[$2 " " $4] += $5 }
     END { for (k in n) { split(k, f, " "); printf "  %-24s %-8s %4d modules %6d ms\n", f[1], f[2], n[k], ms[k] } }' \
  "$WORK/modules.txt" | sort
print_load
