#!/usr/bin/env bash
# Hostile paths: points every output the user names (the command channel's output commands, the output options
# and VESK_AUDIO_LOG) at paths that cannot take it, and checks that the program answers and loses nothing:
# - each output command, for a FIFO, a folder, a link to /dev/zero, a link to a regular file elsewhere, a path under a
#   regular file, a missing folder, a read-only folder and /proc, answers "err" within LIMIT seconds, "ping" is
#   answered after it, and nothing in the hostile folder changed (no file emptied, no temporary left, neither a link
#   nor its target written);
# - a write that fails (a full 4 MiB file system, where a mount namespace can be made) answers "err" and leaves
#   the file's data: each output command (ramsave, shot, idsdump, idsstat, dd digest, ftime stop) answers its exact
#   line with the system's reason, and pcap says each present it cannot write; idsstat with a count of 0, and idsstat
#   and idsdump with no matched frame (the original refresh), answer "err" and leave their file;
# - output commands refused as "busy" (the output thread slowed down) leave the files they name as they were, and
#   the others write them whole;
# - huge counts, and a count of 0 for idsstat, on a good path are refused at once, with the path untouched; words a
#   command does not take are refused, and nothing is made of them (no folder named after them);
# - a long command runs off the command reader: "ping" is answered within a second and "quit" quits;
# - each output command and option on a good path answers ok and writes what it says: a PNG decodes whole at the size
#   its name or reply gives, a WAV has a valid header whose frames and rate are those reported, the counts a reply
#   gives match the file;
# - each output option at a path that cannot take it (a link to a regular file included) is refused at start with
#   exit code 2 and a line naming it (the audio log, which no option names, is left out with a line and the run goes
#   on), and a --wav capture that fills the disk says so and ends the run with exit code 1, never "wrote";
# - a settings folder on a file system that refuses to set permissions and to copy in the kernel (FAT through FUSE,
#   stood in for by the shim build/tests/vesk_refusing_fs.so) builds the game library, and one on a file system that
#   does not allow running programs (bound again noexec, where a mount namespace can be made) is refused at start with
#   exit code 7 and a line naming the way out, building nothing; the files there are kept.
# - a start under a memory limit without room for the game's memory, or for a thread, names what could not be had and
#   the limit, ends with exit code 8, no crash, and leaves the settings folder's files as they were.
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

# The settings folder on file systems that refuse. First one that sets no permissions and makes no copies in the
# kernel, as FAT through FUSE: the system's copy fails there, the build copies by reading and writing.
REFUSING="$DIR/refusing"
mkdir -p "$REFUSING"
echo "user data" >"$REFUSING/notes.txt"
SHIM="$BUILD_DIR/tests/vesk_refusing_fs.so"
[ -f "$SHIM" ] || { echo "hostile-paths: build the tests first (scripts/build.sh builds $SHIM)"; exit 1; }
! LD_PRELOAD="$SHIM" VESK_REFUSING_FOLDER="$REFUSING" chmod 600 "$REFUSING/notes.txt" 2>/dev/null ||
  { echo "FAILED: the stand-in file system refuses nothing"; exit 1; }
LD_PRELOAD="$SHIM" VESK_REFUSING_FOLDER="$REFUSING" "$BUILD_DIR/vesk3" --config "$REFUSING" --rom "$ROM" --build-game \
  --no-ui >"$DIR/refusing.log" 2>&1 && status=0 || status=$?
[ "$status" = 0 ] && grep -q -x -F "[vesk] game library ready" "$DIR/refusing.log" ||
  { tail -n 5 "$DIR/refusing.log"; echo "FAILED: a settings folder that refuses copies: exit code $status"; exit 1; }
[ "$(cat "$REFUSING/notes.txt")" = "user data" ] || { echo "FAILED: the user's file there changed"; exit 1; }
echo "refusing copies: the build went through and the user's file was kept"
rm -rf "$REFUSING"

# Then one that does not allow running programs (the built folder bound again noexec): the start says so and how to go
# on, with exit code 7, and builds nothing; the game library there stays as it was.
NOEXEC="$DIR/noexec"
cp -a "$DIR/config" "$NOEXEC"
if mount --bind "$NOEXEC" "$NOEXEC" 2>/dev/null && mount -o remount,bind,noexec "$NOEXEC" 2>/dev/null; then
  library=$(md5sum <"$NOEXEC/game/vesk3_game_us.so")
  "$BUILD_DIR/vesk3" --config "$NOEXEC" --rom "$ROM" --build-game --no-ui >"$DIR/noexec.log" 2>&1 && status=0 ||
    status=$?
  umount "$NOEXEC"
  line="[vesk] The settings folder cannot run the game: The game that the app builds from your ROM runs from"
  line="$line $NOEXEC/game, which is on a file system that does not allow running programs (mounted noexec)."
  [ "$status" = 7 ] && grep -q -x -F "$line" "$DIR/noexec.log" &&
    grep -q -x -F "Start the app with --config FOLDER to use a settings folder on another file system." \
      "$DIR/noexec.log" || { cat "$DIR/noexec.log"; echo "FAILED: a noexec settings folder: exit code $status"; exit 1; }
  ! grep -q "building the game library" "$DIR/noexec.log" && [ ! -e "$NOEXEC/game/work-us" ] &&
    [ "$(md5sum <"$NOEXEC/game/vesk3_game_us.so")" = "$library" ] ||
    { echo "FAILED: a noexec settings folder: the game library was built again"; exit 1; }
  echo "noexec folder: refused at start (exit 7) with the way out, nothing built, the game library kept"
else
  echo "note: no mount can be made here; the noexec folder is left out"
fi
rm -rf "$NOEXEC"
H="$DIR/hostile"
mkdir -p "$H/folder" "$H/ro"
mkfifo "$H/fifo"
ln -s /dev/zero "$H/zero"
echo "user data" >"$H/file"
# A link to a file elsewhere: an output replaces only the file at the path it names, never a link's target.
mkdir -p "$H/elsewhere"
echo "user data" >"$H/elsewhere/target"
ln -s "$H/elsewhere/target" "$H/link"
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
declare -A KIND_PATH=([fifo]="$H/fifo" [folder]="$H/folder" [zero]="$H/zero" [link]="$H/link"
  [under-file]="$H/file/out" [missing]="$H/missing/out" [read-only]="$RO/out" [proc]="/proc/version")
KINDS="fifo folder zero link under-file missing proc"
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

# Waits, a few game frames at a time, until the game has drawn: a run that quits before that ends with exit code 1.
until_drawn() {
  for _ in $(seq 100); do
    mark
    ask "stats" '^\[ctl\] ok stats ' >/dev/null || return 1
    [[ $(last_reply '^\[ctl\] ok stats ') =~ \ gfx=[1-9] ]] && return 0
    LIMIT=$((LIMIT * 12)) ask "wait 5" '^\[ctl\] ok wait' >/dev/null || return 1
  done
  return 1
}

# Quits the run; its exit code is left in STATUS.
finish() {
  echo quit >&"$IN"
  local deadline=$((SECONDS + LIMIT))
  while kill -0 "$PID" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
  exec {IN}>&-
  wait "$PID" 2>/dev/null && STATUS=0 || STATUS=$?
  PID=""
}

# Checks of what an output wrote; each exits non-zero with a line saying what is wrong:
#   png PATH [WIDTH HEIGHT]   a PNG whose chunks, compressed rows and size hold (the size from the name's _WxH
#                             when none is given)
#   wav PATH FRAMES RATE      a 16-bit stereo PCM WAV of exactly FRAMES frames at RATE, its sizes matching the file
#   lines PATH COUNT PATTERN [HEADER]
#                             COUNT lines (+: one or more), each matching PATTERN, after the line HEADER when given
VERIFY=$(
  cat <<'PY'
import os, re, struct, sys, wave, zlib
kind, path, args = sys.argv[1], sys.argv[2], sys.argv[3:]
def bad(why):
    sys.exit(f"{path}: {why}")
if kind == "png":
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        bad("not a PNG")
    at, ihdr, idat, ended = 8, None, b"", False
    while at + 12 <= len(data) and not ended:
        length, name = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length or data[at + 8 + length:at + 12 + length] != struct.pack(">I", zlib.crc32(name + body)):
            bad(f"chunk {name} cut short or damaged")
        ihdr = struct.unpack(">IIBBBBB", body) if name == b"IHDR" else ihdr
        idat += body if name == b"IDAT" else b""
        ended = name == b"IEND"
        at += 12 + length
    if ihdr is None or not ended:
        bad("no header or no end")
    width, height, depth, colour, _, _, interlace = ihdr
    stride = (width * {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour] * depth + 7) // 8
    rows = zlib.decompress(idat)
    if interlace or len(rows) != height * (stride + 1) or any(rows[y * (stride + 1)] > 4 for y in range(height)):
        bad("its rows do not decode")
    named = re.search(r"_([0-9]+)x([0-9]+)\.png$", path)
    expected = tuple(map(int, args)) if args else tuple(map(int, named.groups())) if named else (width, height)
    if (width, height) != expected:
        bad(f"{width}x{height}, not {expected[0]}x{expected[1]}")
elif kind == "wav":
    frames, rate = int(args[0]), int(args[1])
    with wave.open(path) as f:
        shape = (f.getnchannels(), f.getsampwidth(), f.getframerate(), f.getnframes())
    header = open(path, "rb").read(44)
    riff, data = struct.unpack("<I", header[4:8])[0], struct.unpack("<I", header[40:44])[0]
    size = os.path.getsize(path)
    if shape != (2, 2, rate, frames) or data != frames * 4 or size != 44 + data or riff != size - 8:
        bad(f"channels, bytes, rate, frames {shape} with data {data} in {size} bytes; reported {frames} at {rate} Hz")
elif kind == "lines":
    lines = open(path).read().splitlines()
    if len(args) > 2 and lines[:1] != [args[2]]:
        bad(f"no header line {args[2]}")
    lines = lines[1:] if len(args) > 2 else lines
    count_holds = len(lines) > 0 if args[0] == "+" else len(lines) == int(args[0])
    if not count_holds or not all(re.fullmatch(args[1], line) for line in lines):
        bad(f"{len(lines)} lines, not {args[0]} lines matching {args[1]}")
PY
)
verify() {
  python3 -c "$VERIFY" "$@" || fail "$1 $2: not what the output says it wrote"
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

# Outputs on good paths: each answers ok, and what it wrote is what it says. Commands that find no matched frame in
# this run (idsdump, idscalls, idsstat) answer err and write nothing.
OUT="$DIR/outputs"
mkdir -p "$OUT/dump" "$OUT/pcap" "$OUT/edges"
# Asks and waits for the reply of the line's word, which is left in REPLY_LINE.
reply_to() {
  local word=${1%% *}
  mark
  ask "$1" "^\[ctl\] (ok|err) $word( |$)" >/dev/null || fail "$1: no reply"
  REPLY_LINE=$(last_reply "^\[ctl\] (ok|err) $word( |$)")
}
# Like reply_to, failing unless the reply is ok.
ok_reply() {
  reply_to "$1"
  [[ $REPLY_LINE == "[ctl] ok ${1%% *}"* ]] || fail "$1: answered $REPLY_LINE"
}
# Lists the PNGs in the folders with their sizes; fails while a folder has none or one does not decode whole.
pngs_whole() {
  local folder file
  for folder; do
    compgen -G "$folder/*.png" >/dev/null || return 1
    for file in "$folder"/*.png; do
      python3 -c "$VERIFY" png "$file" 2>/dev/null || return 1
      echo "$file $(stat -c %s "$file")"
    done
  done
}
# Every PNG in a folder decodes at the size its name gives; there is one at least.
verify_pngs() {
  local file found=0
  for file in "$1"/*.png; do
    [ -e "$file" ] || continue
    verify png "$file"
    found=$((found + 1))
  done
  [ "$found" -gt 0 ] || fail "$1: no PNG"
  echo "good path  $(basename "$1"): $found PNG(s), each whole at the size its name gives"
}
ok_reply "ramsave $OUT/ram.bin"
[ "$(stat -c %s "$OUT/ram.bin")" = 8388608 ] || fail "ramsave: $(stat -c %s "$OUT/ram.bin") bytes, not RDRAM's 8 MiB"
ok_reply "shot $OUT/shot.png"
[[ $REPLY_LINE =~ size=([0-9]+)x([0-9]+) ]] || fail "shot: no size in $REPLY_LINE"
verify png "$OUT/shot.png" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
ok_reply "ids log $OUT/ids.log"
ok_reply "wait 10"
ok_reply "ids log off"
[[ $REPLY_LINE =~ written=([0-9]+) ]] || fail "ids log off: no size in $REPLY_LINE"
header=$(head -n 1 "$OUT/ids.log")
[[ $header == "# task id "* ]] && [ $(($(stat -c %s "$OUT/ids.log") - ${#header} - 1)) = "${BASH_REMATCH[1]}" ] ||
  fail "ids log: $(stat -c %s "$OUT/ids.log") bytes with its header line, where the reply says ${BASH_REMATCH[1]}"
# The recording started with the run: every stop at a hostile path left it running.
ok_reply "ftime stop $OUT/ftime.csv"
verify lines "$OUT/ftime.csv" + '[a-z]+,[0-9.]+|span,[a-z_0-9]+,-?[0-9.]+,[0-9.]+' 'kind,seconds'
ok_reply "dd digest $OUT/dd.txt"
[[ $REPLY_LINE =~ records=([0-9]+) ]] || fail "dd digest: no record count in $REPLY_LINE"
verify lines "$OUT/dd.txt" "${BASH_REMATCH[1]}" '[0-9]+ [A-Z] .*'
for command in "idsdump $OUT/idsdump.txt" "idscalls $OUT/idscalls.txt 1" "idsstat 3 $OUT/idsstat.txt"; do
  reply_to "$command"
  file=$(grep -o -E "$OUT/[a-z]+\.txt" <<<"$command")
  if [[ $REPLY_LINE =~ ^\[ctl\]\ ok\ idsstat\ frames=([0-9]+) ]]; then
    verify lines "$file" "${BASH_REMATCH[1]}" 'task [0-9]+ transforms=[0-9]+ moving=[0-9]+ paired=[0-9]+ unpaired=[0-9]+'
  elif [[ $REPLY_LINE == "[ctl] ok "* ]]; then
    [ -s "$file" ] || fail "$command: answered ok and wrote nothing"
  else
    [ ! -e "$file" ] || fail "$command: answered $REPLY_LINE and wrote $file"
  fi
done
ok_reply "dump 1 $OUT/dump"
ok_reply "edges 3 $OUT/edges"
ok_reply "pcap 1 $OUT/pcap"
ok_reply "wait 10"
ok_reply "pcap 0"
# The captures are written on threads of their own: a few game frames at a time, until two looks find the same PNGs
# in each folder, all whole.
landed=""
for _ in $(seq 60); do
  now=$(pngs_whole "$OUT/dump" "$OUT/edges" "$OUT/pcap") && [ "$now" = "$landed" ] && break
  landed=$now
  ok_reply "wait 5"
done
for folder in dump edges pcap; do
  verify_pngs "$OUT/$folder"
done
echo "good paths: ramsave, shot, ids log, ftime, dd digest, dump, edges and pcap wrote what they reported; idsdump,"
echo "  idscalls and idsstat wrote what they reported or, with no matched frame, answered err and wrote nothing"

# Huge counts on a good path: refused at once, the path untouched.
GOOD="$DIR/good"
mkdir -p "$GOOD"
echo "user data" >"$GOOD/kept"
for line in "idsstat 2147483647 $GOOD/kept" "idsstat 0 $GOOD/kept" "edges 2147483647 $GOOD" \
  "dump 2147483647 $GOOD/dump" "dl 2147483647" "wait 99999999999999999999" "press A 99999999999"; do
  word=${line%% *}
  mark
  took=$(ask "$line" "^\[ctl\] (ok|err) $word ") || fail "$line: no reply"
  reply=$(last_reply "^\[ctl\] (ok|err) $word ")
  [[ $reply == "[ctl] err $word"*"out of range"* ]] || fail "$line: answered $reply"
  printf '%-10s %-30s %5ss  %s\n' count "${line//$GOOD/GOOD}" "$took" "${reply//$GOOD/GOOD}"
done
[ "$(cat "$GOOD/kept")" = "user data" ] && [ ! -e "$GOOD/dump" ] || fail "a refused count touched its path"
echo "counts: huge counts, and idsstat's 0, refused at once; the good path untouched"

# Words a command does not take: each refused with what it takes, no folder made of them here or on the good path,
# and the framebuffer switches as they were.
ok_reply "kilnfb"
switches=$REPLY_LINE
for line in "pcap hostile-word" "pcap 2x $GOOD/pcap" "dump hostile-word $GOOD/dump" "kilnfb bogus" \
  "kilnfb gpu=0 ram=1x" "split On"; do
  reply_to "$line"
  [[ $REPLY_LINE == "[ctl] err ${line%% *} "* ]] || fail "$line: answered $REPLY_LINE"
  printf '%-10s %-30s %s\n' word "${line//$GOOD/GOOD}" "$REPLY_LINE"
done
! compgen -G "hostile-word*" >/dev/null && [ ! -e "$GOOD/pcap" ] && [ ! -e "$GOOD/dump" ] ||
  fail "a refused word made a folder"
ok_reply "kilnfb"
[ "$REPLY_LINE" = "$switches" ] || fail "a refused kilnfb changed the switches: $switches, now $REPLY_LINE"
echo "words: words the commands do not take refused; no folder made, no switch changed"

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

# The output options, one run each, at paths that cannot take them: refused at start with exit code 2 and a line
# naming the path (a folder is what --dump-dir takes); the audio log, which no option names, is left out with a line
# and the run answers and quits with 0.
for kind in fifo folder zero link; do
  path=${KIND_PATH[$kind]}
  for option in "VESK_AUDIO_LOG=P" "--dump-dir P" "--ride-record P"; do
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
      [[ $option == VESK_* || ($option == "--dump-dir P" && $kind == folder) ]] ||
        fail "$shown ($kind): not refused at start"
      mark
      pong=$(ask "ping" '^\[ctl\] ok ping') || fail "$shown ($kind): ping not answered"
      until_drawn || fail "$shown ($kind): the game did not draw"
      finish || fail "$shown ($kind): quit did not quit"
      [ "$STATUS" = 0 ] || fail "$shown ($kind): quit with exit code $STATUS"
      [[ $option != VESK_* ]] || grep -q -F "[vesk] audio: VESK_AUDIO_LOG: can't write $path (" "$DIR/err" ||
        fail "$shown ($kind): no line says the log is left out"
      printf '%-10s %-22s ready %5ss  ping %5ss  quit ok  %s\n' "$kind" "$shown" "$ready" "$pong" \
        "$(grep -E "$kind" "$DIR/err" | head -n 1 | sed "s|$path|PATH|")"
    else
      # Refused at start-up: the program must have ended with a message, not be waiting.
      kill -0 "$PID" 2>/dev/null && fail "$shown ($kind): neither ready nor ended"
      exec {IN}>&-
      wait "$PID" 2>/dev/null && status=0 || status=$?
      PID=""
      [ "$status" = 2 ] || fail "$shown ($kind): refused with exit code $status"
      grep -q -F "$path" "$DIR/err" || fail "$shown ($kind): refused without naming the path"
      printf '%-10s %-22s refused at start (exit %s)  %s\n' "$kind" "$shown" "$status" \
        "$(grep -F "$path" "$DIR/err" | head -n 1 | sed "s|$path|PATH|")"
    fi
  done
done
echo "options: every output option was refused at start with exit code 2, or (the audio log; --dump-dir at a folder)"
echo "  started and quit with 0, for a FIFO, a folder, a link to /dev/zero and a link to a regular file"

# --wav at every path that cannot take it: refused at start the same way, and the paths left as they were.
before=$(listing)
for kind in $KINDS; do
  path=${KIND_PATH[$kind]}
  ENV_EXTRA=()
  "$BUILD_DIR/vesk3" --config "$DIR/config" --rom "$ROM" --control --wav "$path" </dev/null >"$DIR/out" 2>"$DIR/err" &&
    status=0 || status=$?
  [ "$status" = 2 ] && grep -q -F "[vesk] audio: --wav: can't write $path (" "$DIR/err" ||
    fail "--wav $kind: exit code $status, $(cat "$DIR/err")"
  printf '%-10s %-22s refused at start (exit %s)  %s\n' "$kind" "--wav PATH" "$status" \
    "$(head -n 1 "$DIR/err" | sed "s|$path|PATH|")"
done
[ "$(listing)" = "$before" ] || { diff <(echo "$before") <(listing) || true; fail "a refused --wav changed a path"; }
echo "options: --wav refused at start with exit code 2 at every path that cannot take it, and no path changed"

# The output options on good paths, in one run: the WAV holds exactly the frames at the rate its line reports, the
# ride the reads its line reports, the audio log its header and rows.
GOOD_OPTIONS="$DIR/options"
mkdir -p "$GOOD_OPTIONS"
ENV_EXTRA=("VESK_AUDIO_LOG=$GOOD_OPTIONS/audio.csv")
start --wav "$GOOD_OPTIONS/out.wav" --ride-record "$GOOD_OPTIONS/ride.txt" --dump-dir "$GOOD_OPTIONS/dumps"
# Past the title: the ride records from the start of the course.
boot
finish || fail "good options: quit did not quit"
[ "$STATUS" = 0 ] || fail "good options: quit with exit code $STATUS"
wrote=$(grep -E '^\[vesk\] audio: wrote ' "$DIR/out" || true)
[[ $wrote =~ ^\[vesk\]\ audio:\ wrote\ ([0-9]+)\ frames\ \([0-9.]+\ s\ at\ ([0-9]+)\ Hz\)\ to\ (.*)$ ]] &&
  [ "${BASH_REMATCH[3]}" = "$GOOD_OPTIONS/out.wav" ] && [ "${BASH_REMATCH[1]}" -gt 0 ] ||
  fail "--wav: the run said \"$wrote\""
verify wav "$GOOD_OPTIONS/out.wav" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
echo "good path  --wav: ${BASH_REMATCH[1]} frames at ${BASH_REMATCH[2]} Hz, as the run said, in a valid WAV of that size"
recorded=$(grep -E '^\[vesk\] ride: recorded ' "$DIR/out" || true)
[[ $recorded =~ ^\[vesk\]\ ride:\ recorded\ ([0-9]+)\ reads\ to\ (.*)\ \(quit\)$ ]] &&
  [ "${BASH_REMATCH[2]}" = "$GOOD_OPTIONS/ride.txt" ] || fail "--ride-record: the run said \"$recorded\""
reads=${BASH_REMATCH[1]}
verify lines "$GOOD_OPTIONS/ride.txt" "$reads" '[0-9A-F]{4} \S+ \S+ -?[0-9]+' \
  "$(head -n 1 "$GOOD_OPTIONS/ride.txt" | grep -x -E "# vesk ride v2 vesk3 reads=$reads start=(run|course)")"
echo "good path  --ride-record: $reads reads, as the run said"
verify lines "$GOOD_OPTIONS/audio.csv" + '[0-9.]+,[0-9.]+,[0-9]+,[0-9]+,-?[0-9]+,-?[0-9]+,[0-9]+,[0-9]+' \
  "t_ms,queued_before,frames,peak,first_l,last_l,underruns,starved_frames"
[ -d "$GOOD_OPTIONS/dumps" ] || fail "--dump-dir: no folder made"
echo "good paths: --wav, --ride-record, VESK_AUDIO_LOG and --dump-dir wrote what the run reported"

# A --wav capture that fills the disk: the run says it could not be written, and why, and ends with exit code 1.
if mountpoint -q "$FULL"; then
  rm -f "$FULL"/*
  head -c $((4 * 1024 * 1024 - 64 * 1024)) /dev/zero >"$FULL/filler" 2>/dev/null || true
  ENV_EXTRA=()
  start --wav "$FULL/new.wav"
  answered '^\[ctl\] ok ready' 1 >/dev/null || fail "--wav on a full disk: no ready"
  until_drawn || fail "--wav on a full disk: the game did not draw"
  mark
  LIMIT=$((LIMIT * 12)) ask "wait 300" '^\[ctl\] ok wait' >/dev/null || fail "--wav on a full disk: the game did not run"
  finish || fail "--wav on a full disk: quit did not quit"
  [ "$STATUS" = 1 ] || fail "--wav on a full disk: quit with exit code $STATUS"
  grep -q -x -F "[vesk] audio: --wav: can't write $FULL/new.wav (No space left on device); the capture is incomplete" \
    "$DIR/err" || fail "--wav on a full disk: no line says the capture failed"
  ! grep -q "audio: wrote" "$DIR/out" || fail "--wav on a full disk: the run said $(grep "audio: wrote" "$DIR/out")"
  echo "write fails: --wav on a full disk said why the capture is incomplete and ended with exit code 1"
fi

# The output commands on a full disk, in a run whose frames match (idsstat and idsdump have frames to write): each
# answers err with the system's reason, and the file it names keeps its data, with no temporary left beside it;
# captures to a folder on it say each present they cannot write, and write nothing. Then, in a run at the original
# refresh, where no matched frame comes, idsstat and idsdump say so and leave the file.
if mountpoint -q "$FULL"; then
  rm -rf "${FULL:?}"/*
  printf 'user data, %s\n' "$(seq -s ' ' 30)" >"$FULL/kept"
  mkdir "$FULL/pcap"
  cp "$FULL/kept" "$FULL/pcap/kept"
  head -c $((4 * 1024 * 1024)) /dev/zero >"$FULL/filler" 2>/dev/null || true
  kept_listing() { find "$FULL" -mindepth 1 -printf '%P %y %s\n' | sort; md5sum "$FULL/kept" "$FULL/pcap/kept"; }
  # The text as an extended regular expression that matches it literally.
  literally() { sed 's/[][\.*^$?+(){}|]/\\&/g' <<<"$1"; }
  before=$(kept_listing)
  # --refresh is kept in graphics.cfg: the file is put back after this run.
  cp "$DIR/config/graphics.cfg" "$DIR/graphics.cfg.before"
  ENV_EXTRA=(VESK_DD_DIGEST=1)
  start --refresh 60
  boot
  ok_reply "ftime start"
  LIMIT=$((LIMIT * 12)) ok_reply "wait 30"
  full=$(literally "$FULL/kept")
  for command in "ramsave P" "shot P" "idsstat 0 P" "idsstat 3 P" "idsdump P" "dd digest P" "ftime stop P"; do
    line=${command//P/$FULL/kept}
    LIMIT=$((LIMIT * 6)) reply_to "$line"
    case $command in
    "idsstat 0 P") expected="\[ctl\] err idsstat 0: out of range \(1 to 600\)" ;;
    "shot P") expected="\[ctl\] err shot not written frame=[0-9]+ path=$full \(No space left on device\)" ;;
    "dd digest P") expected="\[ctl\] err dd digest cannot write $full \(No space left on device\)" ;;
    *) expected="\[ctl\] err ${command%% *} not written $full \(No space left on device\)" ;;
    esac
    [[ $REPLY_LINE =~ ^$expected$ ]] || fail "$line on a full disk: answered $REPLY_LINE"
    [ "$(kept_listing)" = "$before" ] || fail "$line on a full disk changed its file or left a temporary"
    printf '%-10s %-18s %s\n' "full disk" "${command//P/PATH}" "${REPLY_LINE//$FULL\/kept/PATH}"
  done
  ok_reply "pcap 1 $FULL/pcap"
  deadline=$((SECONDS + LIMIT * 6))
  present="\[kiln\] present [0-9]+: cannot write $(literally "$FULL/pcap")/present_[0-9]+_[0-9]+x[0-9]+\.png \(No space left on device\)"
  until grep -q -E "^$present$" "$DIR/err"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "pcap on a full disk: no line says a present could not be written"
    ok_reply "wait 5"
  done
  ok_reply "pcap 0"
  [ "$(kept_listing)" = "$before" ] || fail "pcap on a full disk wrote into its folder"
  printf '%-10s %-18s %s\n' "full disk" "pcap 1 FOLDER" "$(grep -m 1 -E "^$present$" "$DIR/err" | sed "s|$FULL/pcap|FOLDER|")"
  finish || fail "full disk: quit did not quit"
  [ "$STATUS" = 0 ] || fail "full disk: quit with exit code $STATUS"
  echo "write fails: every output command on a full disk answered err with the reason, and its file kept its data"
  ENV_EXTRA=()
  start --refresh original
  boot
  for command in "idsstat 5 P" "idsdump P"; do
    line=${command//P/$FULL/kept}
    LIMIT=$((LIMIT * 6)) reply_to "$line"
    [ "$REPLY_LINE" = "[ctl] err ${command%% *} no matched frame (needs --refresh above original)" ] ||
      fail "$line with no matched frame: answered $REPLY_LINE"
    [ "$(kept_listing)" = "$before" ] || fail "$line with no matched frame changed its file or left a temporary"
    printf '%-10s %-18s %s\n' "no frame" "${command//P/PATH}" "$REPLY_LINE"
  done
  finish || fail "no matched frame: quit did not quit"
  [ "$STATUS" = 0 ] || fail "no matched frame: quit with exit code $STATUS"
  cp "$DIR/graphics.cfg.before" "$DIR/config/graphics.cfg"
  rm -rf "${FULL:?}"/*
  echo "no frame: idsstat and idsdump with no matched frame answered err, and the file kept its data"
fi

# Memory limits: one without room for the game's memory (ulimit -v 1000000) ends the start at once with the game's
# memory and the limit named; one with room for it but for no thread (threads take the stack limit's size for their
# stacks: at 5 GiB one fits in a 10 GiB limit before the program's main, then the game's 4 GiB tried at the start, and
# no other) ends it with the name of the first thread the run needs and the limit. Each with exit code 8, no crash
# report, and the settings folder's files (all but its logs) as they were.
config_files() {
  find "$DIR/config" -type f ! -name '*.log' -printf '%P ' -exec md5sum {} \; | sort
}
memory_limited() {
  local stack=$1 memory=$2 line=$3 status=0 before
  before=$(config_files)
  (ulimit -s "$stack" && ulimit -v "$memory" && exec "$BUILD_DIR/vesk3" --config "$DIR/config" --rom "$ROM" --control) \
    </dev/null >"$DIR/out" 2>"$DIR/err" || status=$?
  [ "$status" = 8 ] || fail "ulimit -v $memory: exit code $status"
  grep -q -x -F "$line" "$DIR/err" || fail "ulimit -v $memory: no line \"$line\""
  ! grep -q -i -E "crash|terminate called" "$DIR/out" "$DIR/err" || fail "ulimit -v $memory: a crash or an abort"
  [ "$(config_files)" = "$before" ] || {
    diff <(echo "$before") <(config_files) || true
    fail "ulimit -v $memory: a file changed"
  }
  echo "memory limit $memory KiB: exit code 8, no file changed: $line"
}
memory_limited "$(ulimit -s)" 1000000 "[vesk] Not enough memory for the game: The game's memory is 4 GiB of address space \
with 512 MiB of it writable, and the system refused the 4 GiB; a limit on the program's memory (such as ulimit -v) \
must leave room for that."
memory_limited 5242880 10485760 "[vesk] cannot start the thread \"Ctl Reader\" (Resource temporarily unavailable); a \
limit on the program's memory (such as ulimit -v) may be too low"
