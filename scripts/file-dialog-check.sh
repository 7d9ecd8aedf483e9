#!/usr/bin/env bash
# A texture-pack author's first steps through the real zenity: the program in developer mode on the test cartridge
# under a virtual display, F1, the Textures tab's "Start dumping textures" and "Load pack", each answered in zenity's
# file chooser driven with xdotool. Passes when the dump folder fills, the loaded pack's image is read (its
# deliberately broken image is named on standard error) and a dialog shown when the window closes ends with the
# program. Prints each step, and the end of the program's log on failure.
source "$(dirname "$0")/bench-setup.sh"
for tool in zenity xdotool python3; do
  command -v "$tool" > /dev/null || { echo "$tool is missing: bash scripts/install-deps.sh installs it"; exit 1; }
done

DUMPS="$WORK/dumps"
PACK="$WORK/pack.ktz"
LOG="$WORK/run.log"
mkdir -p "$DUMPS"
PROGRAM_PID=""
fail() {
  echo "FAIL: $*"
  echo "--- program log (last 40 lines)"
  tail -n 40 "$LOG"
  [ -n "$PROGRAM_PID" ] && kill "$PROGRAM_PID" 2> /dev/null
  exit 1
}
# Polls a condition for up to $1 seconds.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq 1 $((seconds * 4))); do
    if "$@"; then return 0; fi
    sleep 0.25
  done
  return 1
}
# Answers the zenity file chooser that the program opened, as a user does with the keyboard: Home in the side bar
# (it opens on "Recent"), the path typed into its location field, Return; a folder is then open in the chooser and
# its OK button selects it. Without a window manager the chooser opens taller than the screen, its buttons below it:
# it is made to fit first.
answer_zenity() {
  local dialog
  dialog=$(xdotool search --sync --onlyvisible --classname zenity | head -n 1) || fail "no zenity window"
  echo "zenity window $dialog: typing $1"
  xdotool windowmove "$dialog" 0 0
  xdotool windowsize "$dialog" 1000 600
  xdotool windowfocus --sync "$dialog"
  sleep 1
  xdotool mousemove --window "$dialog" 57 59 click 1
  sleep 1
  xdotool key --window "$dialog" ctrl+l
  xdotool type --window "$dialog" --delay 20 "$1"
  sleep 1
  xdotool key --window "$dialog" Return
  wait_for 3 bash -c "! xdotool search --onlyvisible --classname zenity > /dev/null" && return 0
  xdotool mousemove --window "$dialog" 950 576 click 1
  wait_for 20 bash -c "! xdotool search --onlyvisible --classname zenity > /dev/null" || fail "zenity stayed open"
}
# Clicks a point of the program's window (the Game editor's first-use layout at 1280x720).
click() {
  xdotool mousemove --window "$WINDOW" "$1" "$2"
  sleep 0.3
  xdotool click --window "$WINDOW" 1
  sleep 1
}

print_load
# The clicks follow the inspector's first-use layout: its remembered layout goes to a fresh data folder.
export XDG_DATA_HOME="$WORK/data"
"$BUILD_DIR/vesk3" --config "$CONFIG" --rom "$ROM" --developer --verbose --window 1280x720 > "$LOG" 2>&1 &
PROGRAM_PID=$!
wait_for 120 grep -q "first game frame presented" "$LOG" || fail "no game frame"
WINDOW=$(xdotool search --sync --onlyvisible --name "Vesk Curbline 3" | head -n 1)
echo "program window $WINDOW"
xdotool windowfocus --sync "$WINDOW"
xdotool key --window "$WINDOW" F1
sleep 2
echo "F1: inspector open; Textures tab"
click 151 44

echo "Start dumping textures"
click 404 667
answer_zenity "$DUMPS/"
wait_for 60 bash -c "ls '$DUMPS' | grep -q '\.v5\.tmem$'" || fail "nothing was dumped into $DUMPS"
echo "dumped: $(ls "$DUMPS" | grep -c '\.v5\.tmem$') textures"

# A pack for a texture of the dump whose image is not a PNG: reading it names it on standard error.
python3 - "$DUMPS" "$PACK" << 'PY' || fail "no texture description among the dumps"
import os, sys, zipfile, json
dumps, pack = sys.argv[1], sys.argv[2]
hashes = sorted(name[:16] for name in os.listdir(dumps) if name.endswith(".v5.tile.json"))
if not hashes:
    sys.exit(1)
checker = hashes[0]
database = {"configuration": {"configurationVersion": 3, "defaultOperation": "preload", "hashVersion": 5},
            "textures": [{"path": "checker", "hashes": {"kiln": checker}}]}
with zipfile.ZipFile(pack, "w") as z:
    z.writestr("kiln.json", json.dumps(database))
    z.writestr("checker.png", b"not a png")
print("pack for the dumped texture", checker)
PY

echo "Load pack"
click 51 667
answer_zenity "$PACK"
wait_for 60 grep -q "Texture pack image could not be read: checker.png" "$LOG" || fail "the pack was not loaded"
echo "the program read the pack's image: $(grep -m1 'Texture pack image could not be read' "$LOG")"
grep -q "neither zenity nor kdialog" "$LOG" && fail "the program did not find zenity"

# The window closed while zenity is shown: the program quits, and its dialog goes with it.
echo "Load pack, then close the window while zenity is shown"
# The loaded pack's rows moved the buttons up a row.
click 51 648
wait_for 10 bash -c "xdotool search --onlyvisible --classname zenity > /dev/null" || fail "no zenity window"
DIALOG_PID=$(pgrep -P "$PROGRAM_PID" -x zenity) || fail "zenity is not the program's own"
xdotool windowclose "$WINDOW"
wait_for 60 bash -c "! kill -0 $PROGRAM_PID 2> /dev/null" || fail "the program did not quit"
wait "$PROGRAM_PID" 2> /dev/null || true
PROGRAM_PID=""
if kill -0 "$DIALOG_PID" 2> /dev/null; then
  kill "$DIALOG_PID"
  fail "zenity ($DIALOG_PID) outlived the program"
fi
echo "PASS: a dump started and a pack loaded through zenity; quitting closed the dialog shown"
