#!/usr/bin/env bash
# CPU of a hidden window: vesk3 on the test cartridge for VESK_BENCH_SECONDS (default 20) with --hidden, beside the
# same run with its window shown as the in-run anchor. Prints each run's CPUs (process CPU time over wall time) and
# the busiest threads. Runs under its own virtual display when there is none.
SECONDS_RUN=${VESK_BENCH_SECONDS:-20}
. "$(dirname "$0")/bench-setup.sh"
TICKS=$(getconf CLK_TCK)

# utime+stime of every thread of the process: "<thread id>|<ticks>|<name>" lines.
thread_ticks() {
  local pid=$1 task
  for task in /proc/"$pid"/task/*; do
    [ -r "$task/stat" ] || continue
    # The name is in parentheses and may hold spaces: the fields after it start at the closing one.
    sed -E 's/^([0-9]+) \((.*)\) (.*)$/\1|\2|\3/' "$task/stat" 2> /dev/null |
      awk -F'|' '{ split($3, f, " "); print $1 "|" f[12] + f[13] "|" $2 }'
  done
}

# One run; prints its CPUs and CPU per game frame, then its busiest threads. A thread's time is its last sample
# (threads that end early keep theirs).
one_run() {
  local name=$1
  shift
  local start pid ticks wall tasks
  start=$EPOCHREALTIME
  "$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --skip-intro --verbose --seconds "$SECONDS_RUN" "$@" \
    > "$WORK/$name.log" 2>&1 &
  pid=$!
  : > "$WORK/samples-$name"
  while kill -0 "$pid" 2> /dev/null; do
    thread_ticks "$pid" >> "$WORK/samples-$name" || true
    sleep 0.5
  done
  wait "$pid" || { cat "$WORK/$name.log" >&2; exit 1; }
  wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
  awk -F'|' '{ if ($2 + 0 >= t[$1] + 0) { t[$1] = $2; n[$1] = $3 } } END { for (k in t) print t[k] "|" n[k] }' \
    "$WORK/samples-$name" > "$WORK/threads-$name"
  ticks=$(awk -F'|' '{ s += $1 } END { print s + 0 }' "$WORK/threads-$name")
  tasks=$(grep -o 'gfx_tasks=[0-9]*' "$WORK/$name.log" | tail -1 | cut -d= -f2 || true)
  awk -v t="$ticks" -v hz="$TICKS" -v w="$wall" -v n="$name" -v g="${tasks:-0}" \
    'BEGIN { printf "%s: %.2f CPUs (%.1f s CPU over %.1f s), %d game frames, %.1f ms CPU per game frame\n",
             n, t / hz / w, t / hz, w, g, (g > 0 ? t / hz * 1000 / g : 0) }'
  awk -F'|' -v hz="$TICKS" '{ c[$2] += $1 } END { for (k in c) printf "  %6.2f s  %s\n", c[k] / hz, k }' \
    "$WORK/threads-$name" | sort -rn | sed -n 1,8p
}

print_load
one_run hidden --hidden
one_run shown
print_load
