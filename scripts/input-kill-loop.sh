#!/usr/bin/env bash
# Kill loop: starts a writer of controls.cfg and the Controller Pak files, kills it with SIGKILL at a
# random moment, and checks that no file is missing or truncated; N rounds (default 300).
# Usage: bash scripts/input-kill-loop.sh [N] [WRITER]  (WRITER defaults to build/tests/vesk_save_writer)
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-300}
WRITER=${2:-build/tests/vesk_save_writer}
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT

"$WRITER" "$DIR" --once > /dev/null

last_line_xbox='stick_down = key:Down, axis:lefty+'
check_controls() {
  local file=$1
  [ -f "$file" ] || { echo "missing: $file"; return 1; }
  [ "$(head -c 7 "$file")" = "# VESK3" ] || { echo "bad start: $file"; return 1; }
  [ "$(tail -n 1 "$file")" = "$last_line_xbox" ] || { echo "truncated: $file"; return 1; }
  [ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" = '\n' ] || { echo "no final line feed: $file"; return 1; }
}
check_pak() {
  local file=$1
  [ -f "$file" ] || { echo "missing: $file"; return 1; }
  [ "$(stat -c %s "$file")" = 32768 ] || { echo "truncated: $file ($(stat -c %s "$file") bytes)"; return 1; }
}

for round in $(seq 1 "$ROUNDS"); do
  "$WRITER" "$DIR" > "$DIR/out" 2>&1 &
  pid=$!
  # 2 to 41 ms after the writer started writing, however long its start took on a loaded machine.
  until grep -q writing "$DIR/out" 2> /dev/null; do
    kill -0 "$pid" 2> /dev/null || { echo "round $round: the writer ended before writing"; cat "$DIR/out"; exit 1; }
    sleep 0.005
  done
  sleep "0.$(printf '%03d' $((RANDOM % 40 + 2)))"
  kill -KILL "$pid"
  wait "$pid" 2> /dev/null || true
  check_controls "$DIR/controls.cfg" || { echo "round $round"; exit 1; }
  check_controls "$DIR/controls.cfg.bak" || { echo "round $round"; exit 1; }
  for n in 1 2; do
    check_pak "$DIR/saves/vesk3_pak$n.mpk" || { echo "round $round"; exit 1; }
    check_pak "$DIR/saves/vesk3_pak$n.mpk.bak" || { echo "round $round"; exit 1; }
  done
done
echo "kill loop: $ROUNDS rounds, every file whole"
