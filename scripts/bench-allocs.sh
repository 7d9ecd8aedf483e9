#!/usr/bin/env bash
# Heap allocations per game frame of the program's threads: vesk3 --developer on the test cartridge with --skip-intro
# in a VESK_BENCH_WINDOW window (default 1280x720) and a counting allocator preloaded (build/bench/
# libvesk_alloc_counter.so). Once VESK_BENCH_WARM seconds (default 20) passed after its command channel's "ok ready",
# it counts over VESK_BENCH_SECONDS (default 10) each: nothing open (the in-run anchor), the settings menu open
# (Escape), nothing open again, the inspector open (F1) with each tab of its Game editor shown in turn (clicked with
# xdotool's real pointer; a click that does not change the page fails the run). Prints, for each state, the
# allocations per game frame of the main thread, "Kiln Present", "Gfx Thread" and "Kiln Workload" (the first thread
# of that name: the driver's threads carry their starter's name and are counted apart), and of all other threads
# together: those the program's own code made, and beside them those its libraries made (the Vulkan driver, SDL,
# ...), told apart by the nearest caller outside the C and C++ runtimes. Among the others, the command channel's thread
# allocates for its answers to the script's own "stats" lines (a few a measure). VESK_BENCH_SITES=1 also lists, for
# each state, the places in the program's code that allocate on those four threads, with four callers each. Runs under
# its own virtual display when there is none.
WINDOW=${VESK_BENCH_WINDOW:-1280x720}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 ${WINDOW}x24 -noreset" bash "$0" "$@"
fi
SECONDS_RUN=${VESK_BENCH_SECONDS:-10}
WARM=${VESK_BENCH_WARM:-20}
. "$(dirname "$0")/bench-setup.sh"
COUNTER="$BUILD_DIR/bench/libvesk_alloc_counter.so"
READ="$BUILD_DIR/bench/alloc_counter_read"
[ -x "$READ" ] && [ -f "$COUNTER" ] || { echo "build the targets vesk_alloc_counter and alloc_counter_read" >&2; exit 1; }
command -v xdotool > /dev/null || { echo "xdotool is missing: bash scripts/install-deps.sh installs it" >&2; exit 1; }
# No menu hint: nothing is shown while nothing is open.
echo 1 > "$CONFIG/ui-hint-shown"

OUT="$WORK/out"
COUNTS="$WORK/counts"
mkfifo "$WORK/in"
env LD_PRELOAD="$(realpath "$COUNTER")" VESK_ALLOC_COUNT_FILE="$COUNTS" ${VESK_BENCH_SITES:+VESK_ALLOC_SITES=1} \
  "$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" \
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

# One state: allocations per game frame of each thread over SECONDS_RUN, the program's own and its libraries'.
measure() {
  local name=$1 before after
  before=$(snapshot "$name-before")
  sleep "$SECONDS_RUN"
  after=$(snapshot "$name-after")
  awk -F'\t' -v name="$name" -v frames="$((after - before))" -v pid="$PID" '
    FNR == NR { all[$1] = $2; own[$1] = $3; next }
    {
      thread = $4
      if ($1 == pid) thread = "main"
      else if (thread != "Kiln Present" && thread != "Gfx Thread" && thread != "Kiln Workload" || seen[thread]++) thread = "others"
      program[thread] += $3 - own[$1]
      libraries[thread] += ($2 - all[$1]) - ($3 - own[$1])
    }
    END {
      printf "%s: %d game frames; allocations per game frame by the program (by its libraries):\n", name, frames
      split("main|Kiln Present|Gfx Thread|Kiln Workload|others", order, "|")
      for (i = 1; i <= 5; i++)
        printf "  %-14s %9.2f (%.2f)\n", order[i], program[order[i]] / frames, libraries[order[i]] / frames
    }' <(grep -v '^site' "$WORK/counts-$name-before") <(grep -v '^site' "$WORK/counts-$name-after" | sort -n)
  [ -z "${VESK_BENCH_SITES:-}" ] || sites "$name" "$((after - before))"
}

# The program's allocation places of the four named threads in the last measure, most first, with their callers
# (one addr2line run for them all).
sites() {
  local name=$1 frames=$2
  awk -F'\t' -v frames="$frames" -v pid="$PID" '
    FNR == NR && /^site/ { before[$2 FS $4 FS $5 FS $6 FS $7] = $3; next }
    FNR == NR { thread[$1] = ($1 == pid ? "main" : $4); next }
    /^site/ {
      n = $3 - before[$2 FS $4 FS $5 FS $6 FS $7]
      if (n > 0 && thread[$2] ~ /^(main|Kiln Present|Gfx Thread|Kiln Workload)$/)
        printf "%.2f\t%s\t%s\t%s\t%s\t%s\n", n / frames, thread[$2], $4, $5, $6, $7
    }' "$WORK/counts-$name-before" "$WORK/counts-$name-after" | sort -t$'\t' -k2,2 -k1,1nr |
    awk -F'\t' '++n[$2] <= 8' > "$WORK/sites"
  cut -f3- "$WORK/sites" | tr '\t' '\n' | { grep -v '^0$' || true; } | while read -r offset; do printf '%x\n' $((0x$offset - 1)); done |
    addr2line -e "$BUILD_DIR/vesk3" -f -C -p | sed "s|$PWD/||" > "$WORK/lines"
  awk -F'\t' 'FNR == NR { line[FNR] = $0; next }
    { print "    " $2 " " $1 " a frame:"; for (i = 3; i <= 6; i++) if ($i != "0") print "      " line[++k] }' \
    "$WORK/lines" "$WORK/sites"
}

# Sends a menu or inspector key and lets a second of frames pass.
press() {
  local n=$(( $(grep -c '^\[ctl\] ok ui' "$OUT") + 1 ))
  echo "ui $1" >&"$IN"
  wait_lines "\[ctl\] ok ui" "$n" > /dev/null
  sleep 1
}

# The Game editor's tabs at the inspector's first-use layout (a fresh settings folder: the Game editor at the top
# left), in window points, and the part of the Game editor a tab fills.
INSPECTOR_TABS=("Configuration 65" "Textures 151" "Debugger 220" "Render 283" "Presets 341")
INSPECTOR_TAB_Y=44
INSPECTOR_PAGE=(24 64 180 300)

# The Game editor's page as a picture.
inspector_page() {
  import -window root -crop "${INSPECTOR_PAGE[2]}x${INSPECTOR_PAGE[3]}+$((WIN_X + INSPECTOR_PAGE[0]))+$((WIN_Y + INSPECTOR_PAGE[1]))" \
    +repage "$1"
}

# Shows each tab of the open inspector in turn (the first is shown when it opens) and measures it.
measure_inspector_tabs() {
  local spot name x changed
  eval "$(xdotool getwindowgeometry --shell "$(xdotool search --name 'Vesk Curbline 3' | head -1)" | sed 's/^/WIN_/')"
  for spot in "${INSPECTOR_TABS[@]}"; do
    read -r name x <<< "$spot"
    if [ "$name" != "${INSPECTOR_TABS[0]%% *}" ]; then
      inspector_page "$WORK/page-before.png"
      xdotool mousemove --sync $((WIN_X + x)) $((WIN_Y + INSPECTOR_TAB_Y)) click 1
      sleep 1
      inspector_page "$WORK/page-after.png"
      # Pixels that differ by more than a quarter: a page's text, not the game showing through.
      changed=$(compare -metric AE -fuzz 25% "$WORK/page-before.png" "$WORK/page-after.png" null: 2>&1 || true)
      [ "${changed%%.*}" -ge 500 ] 2> /dev/null || { echo "the click on the $name tab did not change the page" >&2; exit 1; }
    fi
    measure "inspector open, $name tab"
  done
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
measure_inspector_tabs
echo "quit" >&"$IN"
exec {IN}>&-
wait "$PID" || true
print_load
