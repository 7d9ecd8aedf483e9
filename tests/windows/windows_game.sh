#!/usr/bin/env bash
# Makes the Windows game library on the Linux side: the Linux build's vesk3_windows_game runs the first-run build
# with mingw-w64 on the test cartridge into a fresh settings folder for the Windows program.
#   windows_game.sh LINUX_BUILD SETTINGS PROGRAM_RESOURCES
# Exits 77 (skipped) when the Linux build lacks the tool or the cartridge.
set -euo pipefail
linux=$1
settings=$2
resources=$3
tool=$linux/bin/vesk3_windows_game
rom=$linux/testcart/vesk3-test.z64
for needed in "$tool" "$rom" "$linux/resources/classes" "$linux/resources/sdk"; do
  if [ ! -e "$needed" ]; then
    echo "skipped: $needed is missing: build the Linux build first (bash scripts/build.sh)"
    exit 77
  fi
done
rm -rf "$settings"
exec "$tool" "$linux/resources" "$rom" "$settings" "$resources"
