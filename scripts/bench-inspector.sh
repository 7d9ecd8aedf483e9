#!/usr/bin/env bash
# The game's frame rate with the inspector open: vesk3 --developer on the test cartridge with --skip-intro in a
# VESK_BENCH_WINDOW window (default 1920x1080), its game frames per second over VESK_BENCH_SECONDS (default 10) once
# VESK_BENCH_WARM seconds (default 5) passed after its command channel's "ok ready"; with the inspector closed (the
# in-run anchor) and opened with F1 through the channel (the figure), VESK_BENCH_RUNS times each (default 2), taking
# turns. Prints each run's rate and the open rate as a share of the closed one. Runs under its own virtual display
# as large as the window when there is none.
WINDOW=${VESK_BENCH_WINDOW:-1920x1080}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 ${WINDOW}x24 -noreset" bash "$0" "$@"
fi
SECONDS_RUN=${VESK_BENCH_SECONDS:-10}
WARM=${VESK_BENCH_WARM:-5}
RUNS=${VESK_BENCH_RUNS:-2}
. "$(dirname "$0")/bench-setup.sh"

# Waits until the run's output has a line starting with the text (two minutes at most); prints the last such line.
wait_line() {
  local file=$1 text=$2 tries=0
  until grep -q "^$text" "$file"; do
    tries=$((tries + 1))
    [ "$tries" -lt 1200 ] || { echo "no '$text' in $file" >&2; cat "$file" >&2; exit 1; }
    sleep 0.1
  done
  grep "^$text" "$file" | tail -1
}

# "t frames" of a stats reply.
stats_of() {
  sed -E 's/.* t=([0-9.]+) frames=([0-9]+).*/\1 \2/' <<< "$1"
}

# One run: prints its game frames per second and leaves it in $WORK/rate-NAME.
one_run() {
  local name=$1 inspector=$2 pid in out before after
  out="$WORK/out-$name"
  mkfifo "$WORK/in-$name"
  "$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --skip-intro --developer --control --window "$WINDOW" \
    < "$WORK/in-$name" > "$out" 2> "$WORK/err-$name" &
  pid=$!
  exec {in}> "$WORK/in-$name"
  wait_line "$out" "\[ctl\] ok ready" > /dev/null
  sleep "$WARM"
  if [ "$inspector" = open ]; then
    echo "ui key f1" >&"$in"
    wait_line "$out" "\[ctl\] ok ui key" > /dev/null
    grep -q "Inspector is not available" "$out" && { echo "the inspector did not open" >&2; exit 1; }
    sleep 1
  fi
  echo "stats" >&"$in"
  before=$(stats_of "$(wait_line "$out" "\[ctl\] ok stats")")
  sleep "$SECONDS_RUN"
  echo "stats" >&"$in"
  until [ "$(grep -c '^\[ctl\] ok stats' "$out")" -ge 2 ]; do sleep 0.1; done
  after=$(stats_of "$(grep '^\[ctl\] ok stats' "$out" | tail -1)")
  echo "quit" >&"$in"
  exec {in}>&-
  wait "$pid" || true
  awk -v a="$before" -v b="$after" -v n="$name" 'BEGIN {
    split(a, x, " "); split(b, y, " "); rate = (y[2] - x[2]) / (y[1] - x[1])
    printf "%s: %d game frames in %.1f s, %.1f a second\n", n, y[2] - x[2], y[1] - x[1], rate
    print rate > "/dev/stderr"
  }' 2> "$WORK/rate-$name"
}

print_load
closed=0
open=0
for run in $(seq 1 "$RUNS"); do
  one_run "closed-$run" closed
  one_run "open-$run" open
  closed=$(awk -v s="$closed" -v r="$(cat "$WORK/rate-closed-$run")" 'BEGIN { print s + r }')
  open=$(awk -v s="$open" -v r="$(cat "$WORK/rate-open-$run")" 'BEGIN { print s + r }')
done
awk -v c="$closed" -v o="$open" -v w="$WINDOW" -v n="$RUNS" 'BEGIN {
  printf "window %s, mean of %d runs: inspector closed %.1f game frames a second (anchor), open %.1f: %.0f%% of it\n",
         w, n, c / n, o / n, (c > 0 ? 100 * o / c : 0)
}'
print_load
