#!/usr/bin/env bash
# Hostile paths: points every output the user names (the command channel's output commands, the output options
# and VESK_AUDIO_LOG) at a FIFO, a folder and a link to /dev/zero in turn, and shows the program answering: each
# command gets its reply, then "ping" is answered and, for the options, "quit" quits, each within LIMIT seconds.
# Prints one line per case and fails at the first case that does not answer in time.
# Usage: bash scripts/hostile-paths.sh   (VESK_HOSTILE_LIMIT seconds per answer, default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
LIMIT=${VESK_HOSTILE_LIMIT:-10}
BUILD_DIR=${VESK_BUILD_DIR:-build}
ROM="$BUILD_DIR/testcart/vesk3-test.z64"
[ -x "$BUILD_DIR/vesk3" ] && [ -f "$ROM" ] || { echo "hostile-paths: build the program first (scripts/build.sh)"; exit 1; }
export SDL_AUDIODRIVER=dummy
DIR=$(mktemp -d)
PID=""
cleanup() {
  [ -n "$PID" ] && kill -KILL -- "-$PID" 2>/dev/null || true
  rm -rf "$DIR"
}
trap cleanup EXIT

"$BUILD_DIR/vesk3" --config "$DIR/config" --rom "$ROM" --build-game --no-ui >"$DIR/first-run.log" 2>&1 ||
  { cat "$DIR/first-run.log"; exit 1; }
mkdir -p "$DIR/hostile/folder"
mkfifo "$DIR/hostile/fifo"
ln -s /dev/zero "$DIR/hostile/zero"
KINDS="fifo folder zero"

# Starts the program with --control and the given options in its own process group; its replies go to $DIR/out.
start() {
  rm -f "$DIR/in" "$DIR/out"
  mkfifo "$DIR/in"
  setsid env "${ENV_EXTRA[@]}" xvfb-run -a -s '-screen 0 640x480x24 -noreset' "$BUILD_DIR/vesk3" \
    --config "$DIR/config" --rom "$ROM" --control "$@" <"$DIR/in" >"$DIR/out" 2>"$DIR/err" &
  PID=$!
  exec {IN}>"$DIR/in"
}

# Waits until a line of the replies matches the pattern (from line $2 on); prints the seconds it took.
answered() {
  local pattern=$1 from=$2 start=$EPOCHREALTIME
  local deadline=$((SECONDS + LIMIT))
  until tail -n +"$from" "$DIR/out" | grep -q -E "$pattern"; do
    if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$PID" 2>/dev/null; then
      return 1
    fi
    sleep 0.05
  done
  printf '%.2f' "$(echo "$EPOCHREALTIME - $start" | bc)"
}

# Sends a line and waits for its reply; prints the seconds it took.
ask() {
  local from=$(($(wc -l <"$DIR/out") + 1))
  echo "$1" >&"$IN"
  answered "$2" "$from"
}

finish() {
  echo quit >&"$IN"
  local deadline=$((SECONDS + LIMIT))
  while kill -0 "$PID" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
  exec {IN}>&-
  wait "$PID" 2>/dev/null || true
  PID=""
}

fail() {
  echo "FAILED: $1"
  tail -n 5 "$DIR/out" "$DIR/err"
  exit 1
}

# The output commands, in one run past the title.
ENV_EXTRA=()
start
answered '^\[ctl\] ok ready' 1 >/dev/null || fail "no ready"
LIMIT_BOOT=$((LIMIT * 12))
LIMIT=$LIMIT_BOOT ask "wait 20" '^\[ctl\] ok wait' >/dev/null || fail "the game did not run"
LIMIT=$LIMIT_BOOT ask "press START 2 0" '^\[ctl\] ok press' >/dev/null || fail "no press"
LIMIT=$LIMIT_BOOT ask "wait 30" '^\[ctl\] ok wait' >/dev/null || fail "the course did not start"
ask "ftime start" '^\[ctl\] ok ftime started' >/dev/null || fail "ftime start"
COMMANDS=("ramsave P" "shot P" "idsdump P" "idscalls P 1" "idsstat 2147483647 P" "ids log P" "ftime stop P"
  "dump 1 P" "pcap 0 P" "edges 3 P" "dd digest P" "ride rec P")
for kind in $KINDS; do
  path="$DIR/hostile/$kind"
  for command in "${COMMANDS[@]}"; do
    line=${command//P/$path}
    word=${command%% *}
    took=$(ask "$line" "^\[ctl\] (ok|err) $word") || fail "$line: no reply"
    reply=$(grep -E "^\[ctl\] (ok|err) $word" "$DIR/out" | tail -n 1)
    pong=$(ask "ping" '^\[ctl\] ok ping') || fail "$line: ping not answered"
    [ "$word" = ride ] && { ask "ride stop" '^\[ctl\] (ok|err) ride' >/dev/null || fail "ride stop"; }
    printf '%-6s %-22s %5ss  ping %5ss  %s\n' "$kind" "${command//P/PATH}" "$took" "$pong" "${reply//$path/PATH}"
  done
done
finish || fail "quit did not quit"
echo "commands: every output command answered for a FIFO, a folder and a link to /dev/zero"

# The output options, one run each.
for kind in $KINDS; do
  path="$DIR/hostile/$kind"
  for option in "--wav P" "VESK_AUDIO_LOG=P" "--dump-dir P" "--ride-record P"; do
    shown=${option//P/PATH}
    if [[ $option == VESK_* ]]; then
      ENV_EXTRA=("${option//P/$path}")
      start
    else
      ENV_EXTRA=()
      # shellcheck disable=SC2086
      start ${option//P/$path}
    fi
    if ready=$(answered '^\[ctl\] ok ready' 1); then
      pong=$(ask "ping" '^\[ctl\] ok ping') || fail "$shown ($kind): ping not answered"
      finish || fail "$shown ($kind): quit did not quit"
      printf '%-6s %-22s ready %5ss  ping %5ss  quit ok  %s\n' "$kind" "$shown" "$ready" "$pong" \
        "$(grep -E "$kind" "$DIR/err" | head -n 1 | sed "s|$path|PATH|")"
    else
      # Refused at start-up: the program must have ended with a message, not be waiting.
      kill -0 "$PID" 2>/dev/null && fail "$shown ($kind): neither ready nor ended"
      wait "$PID" 2>/dev/null && status=0 || status=$?
      PID=""
      printf '%-6s %-22s refused at start (exit %s)  %s\n' "$kind" "$shown" "$status" \
        "$(grep -E "$kind" "$DIR/err" | head -n 1 | sed "s|$path|PATH|")"
    fi
  done
done
echo "options: every output option started and quit, or was refused at once, for a FIFO, a folder and a link to /dev/zero"
