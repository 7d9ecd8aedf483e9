#!/usr/bin/env bash
# Time from process start to the first game frame on screen: vesk3 on the test cartridge with its game library
# already built, run with --control and --verbose: "[vesk] first game frame presented" comes once the first frame a
# game task drew has been presented, followed by the program's times for the ends of its start-up stages.
# The renderer keeps no pipeline cache of its own, so the two cases are the driver's on-disk shader cache warm
# (a private cache folder, filled by one run first) and disabled; then a new machine: each run with a fresh driver
# cache and renderer data folder, the whole first-run build (`--build-game` on a fresh settings folder, which also
# has the driver compile the renderer's draw states; VESK_BENCH_JOBS build jobs, default all CPUs) timed, then the
# game started. VESK_BENCH_CASES picks cases (default "warm disabled new"). Anchors in the same run: the process's
# start to its command channel's "ok ready", and a whole `vesk3 --check-rom` run (start, ROM check, exit).
# Prints the median of VESK_BENCH_RUNS runs (default 5) of each, and of each start-up stage. Runs under its own
# virtual display when there is none.
RUNS=${VESK_BENCH_RUNS:-5}
CASES=${VESK_BENCH_CASES:-warm disabled new}
JOBS=${VESK_BENCH_JOBS:-$(nproc)}
. "$(dirname "$0")/bench-setup.sh"

ms_since() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'
}

# One run; prints "<ms to ok ready> <ms to the first game frame's present> <the program's own time to it, ms>"
# and then the end of each start-up stage on the program's clock, ms, in the order of the stage line.
one_run() {
  local start ready="" presented="" own="" stages="" line pid out in deadline left
  start=$EPOCHREALTIME
  coproc GAME { exec "$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --control --verbose 2> "$WORK/err.log"; }
  # Bash forgets the coprocess's names when it ends: keep its id and pipes.
  pid=$GAME_PID
  exec {out}<&"${GAME[0]}" {in}>&"${GAME[1]}"
  # One deadline for the whole run: the status lines that come every second must not keep it waiting.
  deadline=$((${start/./} + 60000000))
  while :; do
    left=$((deadline - ${EPOCHREALTIME/./}))
    [ "$left" -gt 0 ] || break
    printf -v left '%d.%06d' $((left / 1000000)) $((left % 1000000))
    IFS= read -r -t "$left" line <&"$out" || break
    case "$line" in
      "[ctl] ok ready")
        ready=$EPOCHREALTIME
        ;;
      "[vesk] first game frame presented t="*)
        presented=$EPOCHREALTIME
        own=${line#*t=}
        own=${own%s}
        ;;
      "[vesk] start-up stages (s): "*)
        stages=${line#*: }
        echo quit >&"$in"
        break
        ;;
    esac
  done
  if [ -z "$stages" ]; then
    echo "no game frame presented (or no stage line) within 60 s; standard error:" >&2
    cat "$WORK/err.log" >&2
    kill "$pid" 2> /dev/null || true
    exit 1
  fi
  cat <&"$out" > /dev/null || true
  exec {out}<&- {in}>&-
  wait "$pid" || true
  echo "$(ms_since "$start" "$ready") $(ms_since "$start" "$presented") $(ms_since 0 "$own")" \
    "$(echo "$stages" | awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); printf "%s%.0f", (i > 1 ? " " : ""), kv[2] * 1000 } }')"
  echo "$stages" | awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); printf "%s%s", (i > 1 ? " " : ""), kv[1] }; printf "\n" }' \
    > "$WORK/stage-names.txt"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

report() {
  local name=$1 results=$2
  echo "$name (median of $RUNS): first game frame presented $(cut -d' ' -f2 "$results" | median) ms" \
    "($(cut -d' ' -f2 "$results" | tr '\n' ' ' | sed 's/ $//'); the program's own clock $(cut -d' ' -f3 "$results" | median) ms)," \
    "command channel ready $(cut -d' ' -f1 "$results" | median) ms"
  local names stage text="" i=4
  read -r -a names < "$WORK/stage-names.txt"
  for stage in "${names[@]}"; do
    text+="${text:+, }$stage $(awk -v f="$i" '{ print $f }' "$results" | median)"
    i=$((i + 1))
  done
  echo "  stages ended (median ms on the program's clock): $text"
}

print_load
for i in $(seq "$RUNS"); do
  start=$EPOCHREALTIME
  "$BUILD_DIR/vesk3" --config "$CONFIG" --check-rom "$ROM" > /dev/null
  ms_since "$start" "$EPOCHREALTIME"
  echo
done > "$WORK/check-rom.txt"
echo "anchor: vesk3 --check-rom $(median < "$WORK/check-rom.txt") ms"

has_case() {
  case " $CASES " in *" $1 "*) return 0 ;; esac
  return 1
}

if has_case warm; then
  export MESA_SHADER_CACHE_DIR="$WORK/shader-cache"
  one_run > /dev/null
  for i in $(seq "$RUNS"); do one_run; done > "$WORK/warm.txt"
  report "driver shader cache warm" "$WORK/warm.txt"
fi

if has_case disabled; then
  export MESA_SHADER_CACHE_DISABLE=true
  for i in $(seq "$RUNS"); do one_run; done > "$WORK/cold.txt"
  report "driver shader cache disabled" "$WORK/cold.txt"
  unset MESA_SHADER_CACHE_DISABLE
fi

if has_case new; then
  SHARED_CONFIG=$CONFIG
  for i in $(seq "$RUNS"); do
    new_machine "$WORK/new"
    CONFIG="$WORK/new/config"
    start=$EPOCHREALTIME
    VESK_BUILD_JOBS=$JOBS "$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --build-game --no-ui \
      > "$WORK/new-build.log" 2>&1 || { cat "$WORK/new-build.log" >&2; exit 1; }
    ms_since "$start" "$EPOCHREALTIME" >> "$WORK/new-build.txt"
    echo >> "$WORK/new-build.txt"
    one_run
  done > "$WORK/new.txt"
  CONFIG=$SHARED_CONFIG
  echo "new machine, first-run build with $JOBS jobs (median of $RUNS): $(median < "$WORK/new-build.txt") ms" \
    "($(tr '\n' ' ' < "$WORK/new-build.txt" | sed 's/ $//'))"
  report "new machine, after the first-run build" "$WORK/new.txt"
fi
print_load
