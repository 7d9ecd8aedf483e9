#!/usr/bin/env bash
# Runs a Windows test program under Wine in the build folder's own prefix.
#   wine_run.sh PREFIX --start      makes the prefix when missing and starts its server and services
#   wine_run.sh PREFIX --stop       ends the prefix's server and everything running in it
#   wine_run.sh PREFIX PROGRAM ARGS runs a program
# The long-lived Wine processes get no handle of ctest's output pipes, so a test ends when its program does.
# With VESK_WINE_UNPRIVILEGED=1 all of it uses a prefix of its own (PREFIX-unprivileged/prefix, with its own home and
# temporary folder), and when run as root it runs as the unprivileged user 65534: Wine run as root writes read-only
# files.
set -euo pipefail
export WINEPREFIX=$(realpath -m "$1")
shift
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs, no desktop menu entries, and no debugger for a crash: the program ends with
# Wine's line about the fault instead of waiting in the debugger until ctest's time-out.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
# Wine maps file names through the Unix locale's character set; without a UTF-8 one non-ASCII names are lost.
export LC_ALL=C.UTF-8
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
as_user=()
if [ "${VESK_WINE_UNPRIVILEGED:-}" = 1 ]; then
  home="$WINEPREFIX-unprivileged"
  export WINEPREFIX="$home/prefix" HOME="$home" TMPDIR="$home/tmp"
  # The test programs' temporary folders (GoogleTest's TempDir), as a Windows path on Wine's drive Z: (/).
  export TEST_TMPDIR="Z:${TMPDIR//\//\\}"
  mkdir -p "$TMPDIR"
  if [ "$(id -u)" = 0 ]; then
    export USER=nobody LOGNAME=nobody
    # The display's key file belongs to root; the programs run here need no display.
    unset DISPLAY XAUTHORITY
    chown 65534:65534 "$home" "$TMPDIR"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
fi
case "$1" in
--start)
  "${as_user[@]}" wineserver -k >/dev/null 2>&1 || true
  "${as_user[@]}" wineserver -w
  "${as_user[@]}" mkdir -p "$WINEPREFIX"
  # What the server and wineboot print is kept in a file (not ctest's pipe) and shown when the start fails.
  # wineboot's own status is not the test: on a loaded machine it may report a failure (the 32-bit rundll32 that
  # wine64 lacks) for a prefix it did make; the prefix is made when its system folder holds kernel32.dll, without
  # which no program starts, wineboot included (the server writes the registry files later). A prefix left half made
  # is made again once.
  log="$WINEPREFIX.start.log"
  kernel32="$WINEPREFIX/drive_c/windows/system32/kernel32.dll"
  : >"$log"
  for attempt in 1 2; do
    if [ $attempt = 2 ]; then
      [ ! -s "$kernel32" ] || break
      echo "wine_run.sh: $kernel32 is missing after wineboot; making the prefix again" >>"$log"
      "${as_user[@]}" wineserver -k >/dev/null 2>&1 || true
      "${as_user[@]}" wineserver -w
      rm -rf "$WINEPREFIX"
      "${as_user[@]}" mkdir -p "$WINEPREFIX"
    fi
    "${as_user[@]}" wineserver -p </dev/null >>"$log" 2>&1
    "${as_user[@]}" "$WINE" wineboot </dev/null >>"$log" 2>&1 || true
  done
  if [ ! -s "$kernel32" ]; then
    echo "wine_run.sh: the prefix $WINEPREFIX did not start ($kernel32 is missing):" >&2
    cat "$log" >&2
    df -h "$WINEPREFIX" >&2
    exit 1
  fi
  ;;
--stop)
  "${as_user[@]}" wineserver -k >/dev/null 2>&1 || true
  "${as_user[@]}" wineserver -w
  ;;
*)
  exec "${as_user[@]}" "$WINE" "$@"
  ;;
esac
