#!/usr/bin/env bash
# Heap allocations per game frame of the program's threads: vesk3 --developer on the test cartridge with --skip-intro
# in a VESK_BENCH_WINDOW window (default 1280x720) and a counting allocator preloaded (build/bench/
# libvesk_alloc_counter.so). Once VESK_BENCH_WARM seconds (default 5) passed after its command channel's "ok ready",
# it counts over VESK_BENCH_SECONDS (default 10) each: nothing open (the in-run anchor), the settings menu open
# (Escape), nothing open again, the inspector open (F1). Prints, for each state, the allocations per game frame of the
# main thread, "Kiln Present", "Gfx Thread" and "Kiln Workload" (the first thread of that name: the driver's threads
# carry their starter's name and are counted apart), and of all other threads together. Runs under its own virtual
# display when there is none.
WINDOW=${VESK_BENCH_WINDOW:-1280x720}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 ${WINDOW}x24 -noreset" bash "$0" "$@"
fi
SECONDS_RUN=${VESK_BENCH_SECONDS:-10}
WARM=${VESK_BENCH_WARM:-5}
. "$(dirname "$0")/bench-setup.sh"
COUNTER="$BUILD_DIR/bench/libvesk_alloc_counter.so"
READ="$BUILD_DIR/bench/alloc_counter_read"
[ -x "$READ" ] && [ -f "$COUNTER" ] || { echo "build the targets vesk_alloc_counter and alloc_counter_read" >&2; exit 1; }
# No menu hint: nothing is shown while nothing is open.
echo 1 > "$CONFIG/ui-hint-shown"

OUT="$WORK/out"
COUNTS="$WORK/counts"
mkfifo "$WORK/in"
LD_PRELOAD="$(realpath "$COUNTER")" VESK_ALLOC_COUNT_FILE="$COUNTS" "$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" \
  --skip-intro --developer --control --window "$WINDOW" < "$WORK/in" > "$OUT" 2> "$WORK/err" &
PID=$!
exec {IN}> "$WORK/in"

# Waits until the output has N lines starting with the text (two minutes at most); prints the last one.
wait_lines() {
  local text=$1 n=$2 tries=0
  until [ "$(grep -c "^$text" "$OUT")" -ge "$n" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 1200 ] || { echo "no '$text' in the output" >&2; cat "$OUT" "$WORK/err" >&2; exit 1; }
    kill -0 "$PID" 2> /dev/null || { echo "vesk3 ended" >&2; cat "$OUT" "$WORK/err" >&2; exit 1; }
    sleep 0.1
  done
  grep "^$text" "$OUT" | tail -1
}

STATS=0
# The game frame count now, with the counts beside it in $WORK/counts-NAME.
snapshot() {
  STATS=$((STATS + 1))
  echo "stats" >&"$IN"
  wait_lines "\[ctl\] ok stats" "$STATS" | sed -E 's/.* frames=([0-9]+).*/\1/'
  "$READ" "$COUNTS" "$PID" > "$WORK/counts-$1"
}

# One state: allocations per game frame of each thread over SECONDS_RUN.
measure() {
  local name=$1 before after
  before=$(snapshot "$name-before")
  sleep "$SECONDS_RUN"
  after=$(snapshot "$name-after")
  awk -F'\t' -v name="$name" -v frames="$((after - before))" -v pid="$PID" '
    FNR == NR { before[$1] = $2; next }
    {
      n = $2 - before[$1]; thread = $3
      if ($1 == pid) thread = "main"
      else if (thread != "Kiln Present" && thread != "Gfx Thread" && thread != "Kiln Workload" || seen[thread]++) thread = "others"
      sum[thread] += n
    }
    END {
      printf "%-16s %5d game frames; allocations per game frame: main %.2f, Kiln Present %.2f, Gfx Thread %.2f, Kiln Workload %.2f, others %.2f\n",
             name, frames, sum["main"] / frames, sum["Kiln Present"] / frames, sum["Gfx Thread"] / frames,
             sum["Kiln Workload"] / frames, sum["others"] / frames
    }' "$WORK/counts-$name-before" <(sort -n "$WORK/counts-$name-after")
}

# Sends a menu or inspector key and lets a second of frames pass.
press() {
  local n=$(( $(grep -c '^\[ctl\] ok ui' "$OUT") + 1 ))
  echo "ui $1" >&"$IN"
  wait_lines "\[ctl\] ok ui" "$n" > /dev/null
  sleep 1
}

print_load
wait_lines "\[ctl\] ok ready" 1 > /dev/null
sleep "$WARM"
measure "closed (anchor)"
press esc
measure "menu open"
press esc
measure "closed again"
press "key f1"
grep -q "Inspector is not available" "$OUT" && { echo "the inspector did not open" >&2; exit 1; }
measure "inspector open"
echo "quit" >&"$IN"
exec {IN}>&-
wait "$PID" || true
print_load
