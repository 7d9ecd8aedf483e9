#!/usr/bin/env bash
# Hostile paths: points every output the user names (the command channel's output commands, the output options
# and VESK_AUDIO_LOG) at paths that cannot take it, and checks that the program answers and loses nothing:
# - each output command, for a FIFO, a folder, a link to /dev/zero, a path under a regular file, a missing folder,
#   a read-only folder and /proc, answers "err" within LIMIT seconds, "ping" is answered after it, and nothing in
#   the hostile folder changed (no file emptied, no temporary left);
# - a write that fails (a full 4 MiB file system, where a mount namespace can be made) answers "err" and leaves
#   the file's data;
# - output commands refused as "busy" (the output thread slowed down) leave the files they name as they were, and
#   the others write them whole;
# - huge counts on a good path are refused at once, with the path untouched;
# - a long command runs off the command reader: "ping" is answered within a second and "quit" quits;
# - each output option starts and quits, or is refused at start with a message.
# Prints one line per case and fails at the first case that does not hold.
# Usage: bash scripts/hostile-paths.sh   (VESK_HOSTILE_LIMIT seconds per answer, default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
# In a mount namespace of its own where one can be made, so that a small file system can stand in for a full disk.
if [ -z "${VESK_HOSTILE_NAMESPACE:-}" ] && unshare -m true 2>/dev/null; then
  exec env VESK_HOSTILE_NAMESPACE=1 unshare -m bash "$0" "$@"
fi
LIMIT=${VESK_HOSTILE_LIMIT:-10}
BUILD_DIR=${VESK_BUILD_DIR:-build}
ROM="$BUILD_DIR/testcart/vesk3-test.z64"
[ -x "$BUILD_DIR/vesk3" ] && [ -f "$ROM" ] || { echo "hostile-paths: build the program first (scripts/build.sh)"; exit 1; }
export SDL_AUDIODRIVER=dummy
DIR=$(mktemp -d)
PID=""
RO=""
cleanup() {
  [ -n "$PID" ] && kill -KILL -- "-$PID" 2>/dev/null || true
  [ -n "${SPIN:-}" ] && kill "$SPIN" 2>/dev/null || true
  umount "$DIR/full" 2>/dev/null || true
  [ -n "$RO" ] && { chattr -i "$RO" 2>/dev/null || true; chmod 755 "$RO" 2>/dev/null || true; }
  rm -rf "$DIR"
}
trap cleanup EXIT

"$BUILD_DIR/vesk3" --config "$DIR/config" --rom "$ROM" --build-game --no-ui >"$DIR/first-run.log" 2>&1 ||
  { cat "$DIR/first-run.log"; exit 1; }
H="$DIR/hostile"
mkdir -p "$H/folder" "$H/ro"
mkfifo "$H/fifo"
ln -s /dev/zero "$H/zero"
echo "user data" >"$H/file"
echo "user data" >"$H/ro/kept"
# A folder nobody may add entries to: immutable for root (who ignores modes), read-only otherwise.
RO="$H/ro"
if [ "$(id -u)" = 0 ]; then chattr +i "$RO" 2>/dev/null || true; else chmod 555 "$RO"; fi
if touch "$RO/probe" 2>/dev/null; then
  rm -f "$RO/probe"
  RO_HOLDS=0
  echo "note: this file system lets writes into a read-only folder through; that case is left out"
else
  RO_HOLDS=1
fi
declare -A KIND_PATH=([fifo]="$H/fifo" [folder]="$H/folder" [zero]="$H/zero" [under-file]="$H/file/out"
  [missing]="$H/missing/out" [read-only]="$RO/out" [proc]="/proc/version")
KINDS="fifo folder zero under-file missing proc"
[ "$RO_HOLDS" = 1 ] && KINDS="$KINDS read-only"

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

# Sends a line and waits for its reply (from the line mark last noted on); prints the seconds it took.
FROM=1
mark() {
  FROM=$(($(wc -l <"$DIR/out") + 1))
}
ask() {
  echo "$1" >&"$IN"
  answered "$2" "$FROM"
}
# The first reply since the mark that matches the pattern.
last_reply() {
  tail -n +"$FROM" "$DIR/out" | grep -E "$1" | head -n 1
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

# Everything under the hostile folder, with sizes and contents' sums: what no refused command may change.
listing() {
  find "$H" -mindepth 1 -printf '%P %y %s\n' | sort
  find "$H" -type f -exec md5sum {} + 2>/dev/null | sort
}

# Asks an output command and checks that it answered err; prints the case's line.
expect_err() {
  local kind=$1 command=$2 path=$3 word=${2%% *} took reply pong
  local line=${command//P/$path}
  mark
  took=$(ask "$line" "^\[ctl\] (ok|err) $word( |$)") || fail "$line: no reply"
  reply=$(last_reply "^\[ctl\] (ok|err) $word( |$)")
  [[ $reply == "[ctl] err $word "* ]] || fail "$line: answered $reply"
  mark
  pong=$(ask "ping" '^\[ctl\] ok ping') || fail "$line: ping not answered"
  printf '%-10s %-18s %5ss  ping %5ss  %s\n' "$kind" "${command//P/PATH}" "$took" "$pong" "${reply//$path/PATH}"
}

boot() {
  answered '^\[ctl\] ok ready' 1 >/dev/null || fail "no ready"
  mark
  LIMIT=$((LIMIT * 12)) ask "wait 20" '^\[ctl\] ok wait' >/dev/null || fail "the game did not run"
  mark
  LIMIT=$((LIMIT * 12)) ask "press START 2 0" '^\[ctl\] ok press' >/dev/null || fail "no press"
  mark
  LIMIT=$((LIMIT * 12)) ask "wait 30" '^\[ctl\] ok wait' >/dev/null || fail "the course did not start"
}

# The output commands, in one run past the title, with the draw-distance digest on so that "dd digest" writes.
ENV_EXTRA=(VESK_DD_DIGEST=1)
start
boot
mark
ask "ftime start" '^\[ctl\] ok ftime started' >/dev/null || fail "ftime start"
FILE_COMMANDS=("ramsave P" "shot P" "idsdump P" "idscalls P 1" "idsstat 3 P" "ids log P" "ftime stop P"
  "dd digest P" "ride rec P")
FOLDER_COMMANDS=("dump 1 P" "pcap 0 P" "edges 3 P")
before=$(listing)
for kind in $KINDS; do
  path=${KIND_PATH[$kind]}
  for command in "${FILE_COMMANDS[@]}"; do
    expect_err "$kind" "$command" "$path"
  done
  # A folder, and a missing one (made with its parents), can take a folder output.
  if [ "$kind" != folder ] && [ "$kind" != missing ]; then
    for command in "${FOLDER_COMMANDS[@]}"; do
      expect_err "$kind" "$command" "$path"
    done
  fi
done
[ "$(listing)" = "$before" ] || { diff <(echo "$before") <(listing) || true; fail "a refused command changed a path"; }
echo "commands: every output command answered err for every hostile path, and no path changed"

# Folder outputs into a folder that is there.
for command in "${FOLDER_COMMANDS[@]}"; do
  word=${command%% *}
  mark
  took=$(ask "${command//P/$H/folder}" "^\[ctl\] (ok|err) $word ") || fail "$command: no reply"
  reply=$(last_reply "^\[ctl\] (ok|err) $word ")
  [[ $reply == "[ctl] ok $word"* ]] || fail "$command (folder): answered $reply"
  printf '%-10s %-18s %5ss  %s\n' folder "${command//P/PATH}" "$took" "${reply:0:60}"
done

# Huge counts on a good path: refused at once, the path untouched.
GOOD="$DIR/good"
mkdir -p "$GOOD"
echo "user data" >"$GOOD/kept"
for line in "idsstat 2147483647 $GOOD/kept" "edges 2147483647 $GOOD" "dump 2147483647 $GOOD/dump" "dl 2147483647" \
  "wait 99999999999999999999" "press A 99999999999"; do
  word=${line%% *}
  mark
  took=$(ask "$line" "^\[ctl\] (ok|err) $word ") || fail "$line: no reply"
  reply=$(last_reply "^\[ctl\] (ok|err) $word ")
  [[ $reply == "[ctl] err $word"*"out of range"* ]] || fail "$line: answered $reply"
  printf '%-10s %-30s %5ss  %s\n' count "${line//$GOOD/GOOD}" "$took" "${reply//$GOOD/GOOD}"
done
[ "$(cat "$GOOD/kept")" = "user data" ] && [ ! -e "$GOOD/dump" ] || fail "a refused count touched its path"
echo "counts: huge counts refused at once; the good path untouched"

# A write that fails, as on a full disk: a 4 MiB file system under the 8 MiB of a ramsave.
FULL="$DIR/full"
mkdir -p "$FULL"
if mount -t tmpfs -o size=4m tmpfs "$FULL" 2>/dev/null; then
  echo "user data" >"$FULL/kept"
  expect_err "full disk" "ramsave P" "$FULL/kept"
  [ "$(cat "$FULL/kept")" = "user data" ] && [ "$(ls "$FULL" | wc -l)" = 1 ] ||
    fail "a ramsave that failed changed its file or left a temporary"
  echo "write fails: ramsave on a full disk answered err and the file kept its data"
else
  echo "note: no small file system could be mounted here; the full-disk case is left out"
fi

# Outputs refused as busy leave the files they name as they were: a burst of ramsaves at files holding data, while
# the output thread runs only when a CPU has nothing else to do (pinned beside a busy loop).
mark
ask "ramsave $GOOD/first" '^\[ctl\] (ok|err) ramsave ' >/dev/null || fail "ramsave to a good path: no reply"
[[ $(last_reply '^\[ctl\] (ok|err) ramsave ') == "[ctl] ok ramsave "* ]] || fail "ramsave to a good path failed"
GAME=$(pgrep -s "$PID" -x vesk3 | head -n 1)
WRITER=$(grep -l -x "Output Writer" /proc/"$GAME"/task/*/comm | head -n 1 | cut -d/ -f5)
[ -n "$WRITER" ] || fail "no output thread found"
taskset -p -c 0 "$WRITER" >/dev/null
chrt -i -p 0 "$WRITER"
taskset -c 0 sh -c 'while :; do :; done' &
SPIN=$!
BURST=60
mkdir -p "$DIR/burst"
for i in $(seq "$BURST"); do echo "user data $i" >"$DIR/burst/$i"; done
mark
for i in $(seq "$BURST"); do echo "ramsave $DIR/burst/$i"; done >&"$IN"
until [ "$(tail -n +"$FROM" "$DIR/out" | grep -c -E '^\[ctl\] err ramsave busy')" -ge $((BURST - 40)) ]; do
  [ "$(tail -n +"$FROM" "$DIR/out" | grep -c -E '^\[ctl\] (ok|err) ramsave ')" -lt "$BURST" ] || break
  sleep 0.1
done
kill "$SPIN"
wait "$SPIN" 2>/dev/null || true
chrt -o -p 0 "$WRITER"
taskset -p -c "0-$(($(nproc) - 1))" "$WRITER" >/dev/null
deadline=$((SECONDS + LIMIT * 6))
until [ "$(tail -n +"$FROM" "$DIR/out" | grep -c -E '^\[ctl\] (ok|err) ramsave ')" -ge "$BURST" ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the burst of ramsaves was not answered"
  sleep 0.1
done
written=0
busy=0
for i in $(seq "$BURST"); do
  file="$DIR/burst/$i"
  if [ "$(stat -c %s "$file")" = 8388608 ]; then
    written=$((written + 1))
  elif [ "$(head -c 100 "$file")" = "user data $i" ]; then
    busy=$((busy + 1))
  else
    fail "ramsave burst: $file is neither whole nor as it was ($(stat -c %s "$file") bytes)"
  fi
done
refused=$(tail -n +"$FROM" "$DIR/out" | grep -c -x -F "[ctl] err ramsave busy: earlier outputs are still being written" ||
  true)
oks=$(tail -n +"$FROM" "$DIR/out" | grep -c "^\[ctl\] ok ramsave " || true)
[ "$busy" = "$refused" ] && [ "$written" = "$oks" ] ||
  fail "ramsave burst: $oks ok and $refused busy, but $written files written and $busy kept their data"
[ "$refused" -gt 0 ] || fail "ramsave burst: none was refused as busy"
[ "$(ls "$DIR/burst" | wc -l)" = "$BURST" ] || fail "ramsave burst: temporaries left behind"
echo "busy: $BURST ramsaves at once: $written written whole, $refused refused as busy with their files as they were"
rm -rf "$DIR/burst"

# A long command runs off the reader: ping is answered within a second, then quit quits at once.
mark
echo "idsstat 600 $GOOD/stat" >&"$IN"
pong=$(ask "ping" '^\[ctl\] ok ping') || fail "ping during idsstat not answered"
last_reply '^\[ctl\] (ok|err) idsstat ' | grep -q . && echo "note: idsstat had ended before ping was answered"
[ "$(echo "$pong < 1" | bc)" = 1 ] || fail "ping during idsstat took $pong s"
finish || fail "quit during idsstat did not quit"
echo "long command: ping answered in $pong s during idsstat, and quit quit"

# The output options, one run each.
for kind in fifo folder zero; do
  path=${KIND_PATH[$kind]}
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
      mark
      pong=$(ask "ping" '^\[ctl\] ok ping') || fail "$shown ($kind): ping not answered"
      finish || fail "$shown ($kind): quit did not quit"
      printf '%-10s %-22s ready %5ss  ping %5ss  quit ok  %s\n' "$kind" "$shown" "$ready" "$pong" \
        "$(grep -E "$kind" "$DIR/err" | head -n 1 | sed "s|$path|PATH|")"
    else
      # Refused at start-up: the program must have ended with a message, not be waiting.
      kill -0 "$PID" 2>/dev/null && fail "$shown ($kind): neither ready nor ended"
      wait "$PID" 2>/dev/null && status=0 || status=$?
      PID=""
      printf '%-10s %-22s refused at start (exit %s)  %s\n' "$kind" "$shown" "$status" \
        "$(grep -E "$kind" "$DIR/err" | head -n 1 | sed "s|$path|PATH|")"
    fi
  done
done
echo "options: every output option started and quit, or was refused at once, for a FIFO, a folder and a link to /dev/zero"
