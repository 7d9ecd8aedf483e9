#!/usr/bin/env bash
# CPU of a hidden window: vesk3 on the test cartridge for VESK_BENCH_SECONDS (default 20) with --hidden, beside the
# same run with its window shown as the in-run anchor. Prints each run's CPUs (process CPU time over wall time), the
# same over the run's second half, and the busiest threads by name (a thread the driver starts carries its starter's
# name: lavapipe's queue and compute threads count as "Gfx Thread"). Runs under its own virtual display when there
# is none.
SECONDS_RUN=${VESK_BENCH_SECONDS:-20}
. "$(dirname "$0")/bench-setup.sh"
TICKS=$(getconf CLK_TCK)

# utime+stime of every thread of the process: "<thread id>|<ticks>|<name>" lines, read in one pass (a sample that
# forks per thread falls seconds behind on a loaded machine). The name is in parentheses and may hold spaces and
# parentheses: the fields after it start at the last ") ".
thread_ticks() {
  cat /proc/"$1"/task/*/stat 2> /dev/null | awk '{
    line = $0; at = 0
    while ((i = index(substr(line, at + 1), ") ")) > 0) at += i
    name = substr(line, index(line, "(") + 1, at - index(line, "(") - 1)
    split(substr(line, at + 2), f, " ")
    print $1 "|" f[12] + f[13] "|" name
  }'
}

# The process's own utime+stime: it keeps the time of threads that have ended (set-up threads, pipeline compilers).
process_ticks() {
  sed -E 's/^[0-9]+ \(.*\) (.*)$/\1/' /proc/"$1"/stat 2> /dev/null | awk '{ print $12 + $13 }'
}

# One run; prints its CPUs and CPU per game frame over the whole run (the process's time, ended threads included)
# and over its second half (the game running, set-up done), then its busiest threads. A thread's time is its last
# sample; what the process spent in threads no sample saw is listed as ended threads.
one_run() {
  local name=$1
  shift
  local start pid ticks tasks
  start=$EPOCHREALTIME
  "$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --skip-intro --verbose --seconds "$SECONDS_RUN" "$@" \
    > "$WORK/$name.log" 2>&1 &
  pid=$!
  : > "$WORK/samples-$name"
  : > "$WORK/process-$name"
  while kill -0 "$pid" 2> /dev/null; do
    ticks=$(process_ticks "$pid") || true
    tasks=$(grep -o 'gfx_tasks=[0-9]*' "$WORK/$name.log" | tail -1 | cut -d= -f2 || true)
    [ -n "$ticks" ] && echo "$EPOCHREALTIME $ticks ${tasks:-0}" >> "$WORK/process-$name"
    thread_ticks "$pid" >> "$WORK/samples-$name" || true
    sleep 0.5
  done
  wait "$pid" || { cat "$WORK/$name.log" >&2; exit 1; }
  awk -F'|' '{ if ($2 + 0 >= t[$1] + 0) { t[$1] = $2; n[$1] = $3 } } END { for (k in t) print t[k] "|" n[k] }' \
    "$WORK/samples-$name" > "$WORK/threads-$name"
  # Whole run: from the start to the last sample. Second half: from the first sample past half the run.
  awk -v s="$start" -v hz="$TICKS" -v n="$name" -v half="$((SECONDS_RUN / 2))" '
    { t[NR] = $1; c[NR] = $2; g[NR] = $3; if (!h && $1 - s >= half) h = NR }
    END {
      w = t[NR] - s
      printf "%s: %.2f CPUs (%.1f s CPU over %.1f s), %d game frames, %.1f ms CPU per game frame\n",
             n, c[NR] / hz / w, c[NR] / hz, w, g[NR], (g[NR] > 0 ? c[NR] / hz * 1000 / g[NR] : 0)
      if (h && h < NR) {
        dw = t[NR] - t[h]; dc = (c[NR] - c[h]) / hz; dg = g[NR] - g[h]
        printf "  second half: %.2f CPUs (%.1f s CPU over %.1f s), %d game frames, %.1f ms CPU per game frame\n",
               dc / dw, dc, dw, dg, (dg > 0 ? dc * 1000 / dg : 0)
      }
    }' "$WORK/process-$name"
  ticks=$(tail -1 "$WORK/process-$name" | cut -d' ' -f2)
  awk -F'|' -v hz="$TICKS" -v p="${ticks:-0}" '{ c[$2] += $1; s += $1 }
    END { for (k in c) printf "  %6.2f s  %s\n", c[k] / hz, k; if (p > s) printf "  %6.2f s  (ended threads)\n", (p - s) / hz }' \
    "$WORK/threads-$name" | sort -rn | sed -n 1,10p
}

print_load
one_run hidden --hidden
one_run shown
print_load
