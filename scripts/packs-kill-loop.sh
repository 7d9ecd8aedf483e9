#!/usr/bin/env bash
# Kills the writer of a texture pack's kiln.json with SIGKILL, again and again, at random moments, and checks
# after every kill that the pack still loads a complete database.
#   bash scripts/packs-kill-loop.sh [rounds] [writer]
# rounds: 300 by default; writer: build/tests/kiln_pack_database_write_loop by default.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-300}
writer=${2:-build/tests/kiln_pack_database_write_loop}
[ -x "$writer" ] || { echo "no writer at $writer (build first: bash scripts/build.sh)"; exit 2; }
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

for ((i = 1; i <= rounds; i++)); do
  "$writer" write "$folder/pack" >"$folder/out" 2>&1 &
  pid=$!
  # 0 to 29 ms after the writer's first save, however long its start took on a loaded machine.
  until grep -q writing "$folder/out" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "round $i: the writer ended before writing"; cat "$folder/out"; exit 1; }
    sleep 0.005
  done
  sleep "0.0$(printf '%02d' $((RANDOM % 30)))"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  if ! "$writer" check "$folder/pack"; then
    echo "round $i: the pack has no complete database after SIGKILL"
    ls -l "$folder/pack"
    exit 1
  fi
done
echo "packs kill loop: $rounds SIGKILLs, the pack loaded a complete database after each"
