#!/usr/bin/env bash
# Runs a Windows test program under Wine in the build folder's own prefix.
#   wine_run.sh PREFIX --start      makes the prefix when missing and starts its server and services
#   wine_run.sh PREFIX --stop       ends the prefix's server and everything running in it
#   wine_run.sh PREFIX PROGRAM ARGS runs a program
# The long-lived Wine processes get no handle of ctest's output pipes, so a test ends when its program does.
set -euo pipefail
export WINEPREFIX=$(realpath -m "$1")
shift
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
case "$1" in
--start)
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1
  "$WINE" wineboot </dev/null >/dev/null 2>&1
  ;;
--stop)
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w
  ;;
*)
  exec "$WINE" "$@"
  ;;
esac
