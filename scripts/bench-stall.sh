#!/usr/bin/env bash
# Stalls after the first frame: vesk3 on the test cartridge with --skip-intro for VESK_BENCH_SECONDS (default 40) from
# its start, its window shown, the frame-time recorder running from the first game frame presented to the end.
# Reports the longest graphics task after the first frame (with the Gfx thread's split of it where the recorder
# keeps one), the longest time without a present and the whole seconds that had none, and game frames and presents
# per second over the last 20 s, then the next four longest tasks with their fence waits. VESK_BENCH_BUSY=N runs N
# busy loops beside it (the busy case: twice the cores). VESK_BENCH_NEW_MACHINE=1 starts each run as on a machine
# that never ran the program: a fresh driver shader cache and renderer data folder, the first-run build's renderer
# step (`--build-game`, timed), then the game with the recorder from its command channel's "ok ready" on, so the
# longest task and the times without a present count from the start.
# Anchor in the same run: the process's start to its command channel's "ok ready". Runs VESK_BENCH_RUNS runs
# (default 1). Runs under its own virtual display when there is none.
SECONDS_RUN=${VESK_BENCH_SECONDS:-40}
RUNS=${VESK_BENCH_RUNS:-1}
BUSY=${VESK_BENCH_BUSY:-0}
NEW_MACHINE=${VESK_BENCH_NEW_MACHINE:-0}
. "$(dirname "$0")/bench-setup.sh"

BUSY_PIDS=()
stop_busy() {
  for pid in "${BUSY_PIDS[@]}"; do kill "$pid" 2> /dev/null || true; done
  rm -rf "$WORK"
}
trap stop_busy EXIT

ms_since() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'
}

# One run: the channel's times to stdout-side files, the recorder's CSV to $WORK/ftime-N.csv.
one_run() {
  local n=$1 start ready="" first="" line pid out in deadline reply="" from="the first frame"
  if [ "$NEW_MACHINE" = 1 ]; then
    new_machine "$WORK/new"
    start=$EPOCHREALTIME
    "$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --build-game --no-ui > "$WORK/new-build-$n.log" 2>&1 ||
      { cat "$WORK/new-build-$n.log" >&2; exit 1; }
    echo "first-run build on a new machine (the library built already): $(ms_since "$start" "$EPOCHREALTIME") ms;" \
      "$(awk '/Preparing the renderer for this machine: 0 of / { sub(/.*: 0 of /, ""); print $1 + 0; found = 1; exit }
        END { if (!found) print 0 }' "$WORK/new-build-$n.log") draw states"
    from="the start"
  fi
  start=$EPOCHREALTIME
  coproc GAME { exec "$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --skip-intro --control --verbose \
    2> "$WORK/err-$n.log"; }
  pid=$GAME_PID
  exec {out}<&"${GAME[0]}" {in}>&"${GAME[1]}"
  # Microseconds, without a process per line: the program writes many lines under --verbose.
  deadline=$((${start/./} + SECONDS_RUN * 1000000))
  while :; do
    local left=$((deadline - ${EPOCHREALTIME/./}))
    [ "$left" -gt 0 ] || break
    printf -v left '%d.%06d' $((left / 1000000)) $((left % 1000000))
    IFS= read -r -t "$left" line <&"$out" || { [ $? -gt 128 ] && continue; break; }
    case "$line" in
      "[ctl] ok ready")
        ready=$EPOCHREALTIME
        [ "$NEW_MACHINE" != 1 ] || echo "ftime start" >&"$in"
        ;;
      "[vesk] first game frame presented t="*)
        first=${line#*t=}
        first=${first%s}
        [ "$NEW_MACHINE" = 1 ] || echo "ftime start" >&"$in"
        ;;
    esac
  done
  if [ -z "$first" ]; then
    echo "no game frame presented within $SECONDS_RUN s; standard error:" >&2
    cat "$WORK/err-$n.log" >&2
    kill "$pid" 2> /dev/null || true
    exit 1
  fi
  echo "ftime stop $WORK/ftime-$n.csv" >&"$in"
  while IFS= read -r -t 120 line <&"$out"; do
    case "$line" in
      *"ftime seconds="*)
        reply=$line
        break
        ;;
    esac
  done
  echo quit >&"$in"
  cat <&"$out" > /dev/null || true
  exec {out}<&- {in}>&-
  wait "$pid" || true
  [ -n "$reply" ] || { echo "no reply to ftime stop" >&2; exit 1; }
  # Events and spans are in seconds since the recorder started: at the first frame, or at "ok ready".
  local seconds=${reply#*ftime seconds=}
  seconds=${seconds%% *}
  awk -F, -v ready="$(ms_since "$start" "$ready")" -v first="$first" -v end="$seconds" -v last=20 -v origin="$from" '
    BEGIN { np = 0; ng = 0; nt = 0 }
    $1 == "presented" { p[np++] = $2 }
    $1 == "game" { g[ng++] = $2 }
    $1 == "span" && $2 == "send_dl" { task_at[nt] = $3; task_ms[nt++] = $4; if ($4 > longest) { longest = $4; at = $3 } }
    $1 == "span" && $2 ~ /^task_/ { split_ms[$3 "," $2] = $4 }
    END {
      gap = np > 0 ? p[0] : end; idle = 0
      for (i = 1; i < np; i++) if (p[i] - p[i - 1] > gap) gap = p[i] - p[i - 1]
      if (np > 0 && end - p[np - 1] > gap) gap = end - p[np - 1]
      for (s = 0; s + 1 <= end; s++) { seen = 0; for (i = 0; i < np; i++) if (p[i] >= s && p[i] < s + 1) { seen = 1; break }; if (!seen) idle++ }
      # The rates cover the last 20 s, or the whole recording when it is shorter.
      if (end < last) last = end
      from = end - last; gp = 0; pp = 0
      for (i = 0; i < ng; i++) if (g[i] >= from) gp++
      for (i = 0; i < np; i++) if (p[i] >= from) pp++
      split_text = ""
      n = split("task_interpretation task_upload task_render_to_ram task_fence", names, " ")
      for (k = 1; k <= n; k++) if ((at "," names[k]) in split_ms) split_text = split_text sprintf(" %s=%.1f", substr(names[k], 6), split_ms[at "," names[k]])
      printf "ready %s ms, first frame %.2f s; from %s: longest graphics task %.1f ms at +%.2f s%s%s;", ready, first,
             origin, longest, at, split_text == "" ? "" : " (split ms:", split_text == "" ? "" : split_text ")"
      printf " longest time without a present %.2f s, %d whole seconds without one; last %.0f s: %.1f game frames/s,", gap,
             idle, last, (last > 0 ? gp / last : 0)
      printf " %.1f presents/s\n", (last > 0 ? pp / last : 0)
      # The next longest tasks, so that a stall that is left shows whether it stands alone.
      printf "  next longest tasks:"
      for (k = 0; k < 4; k++) {
        best = -1
        for (i = 0; i < nt; i++) if (!(i in shown) && task_at[i] != at && (best < 0 || task_ms[i] > task_ms[best])) best = i
        if (best < 0) break
        shown[best] = 1
        printf " %.1f ms at +%.2f s", task_ms[best], task_at[best]
        if ((task_at[best] ",task_fence") in split_ms) printf " (fence %.1f)", split_ms[task_at[best] ",task_fence"]
        printf k < 3 ? ";" : ""
      }
      printf "\n"
    }' "$WORK/ftime-$n.csv"
}

for i in $(seq "$BUSY"); do
  sh -c 'while :; do :; done' &
  BUSY_PIDS+=($!)
done
echo "busy loops: $BUSY (on $(nproc) cores)"
print_load
for i in $(seq "$RUNS"); do one_run "$i"; done
print_load
