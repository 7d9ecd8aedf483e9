#!/usr/bin/env bash
# Kills the writer of mods.json and of a mod's option file with SIGKILL, again and again, at random moments,
# and checks after every kill that both files are still there and complete.
#   bash scripts/mods-kill-loop.sh [rounds] [writer]
# rounds: 300 by default; writer: build/tests/mods_write_loop by default.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-300}
writer=${2:-build/tests/mods_write_loop}
[ -x "$writer" ] || { echo "no writer at $writer (build first: bash scripts/build.sh)"; exit 2; }
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

# The first run writes both files once before the loop starts.
"$writer" write "$folder" >"$folder/out" &
pid=$!
until "$writer" check "$folder" 2>/dev/null; do sleep 0.05; done
kill -KILL "$pid"; wait "$pid" 2>/dev/null || true

for ((i = 1; i <= rounds; i++)); do
  "$writer" write "$folder" >"$folder/out" &
  pid=$!
  # 0 to 30 ms after the writer started writing.
  until grep -q writing "$folder/out" 2>/dev/null; do sleep 0.005; done
  sleep "0.0$((RANDOM % 30))"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  if ! "$writer" check "$folder"; then
    echo "round $i: a file was truncated or missing after SIGKILL"
    exit 1
  fi
done
echo "mods kill loop: $rounds SIGKILLs, mods.json and the option file complete after each"
