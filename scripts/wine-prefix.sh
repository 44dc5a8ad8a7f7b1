#!/usr/bin/env bash
# Creates the private Wine prefix (once) and, with "start", keeps one
# wineserver running so that Wine's service processes do not hold the output
# pipes of every test open; "stop" ends it.
#
# Without a persistent server, each Wine start under ctest either lingers for
# seconds or hangs ctest, which waits for pipes that the services inherited.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=-all

case "${1:-create}" in
  create)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      mkdir -p "$WINEPREFIX"
      wine wineboot -i </dev/null >/dev/null 2>&1
      wineserver -w
    fi
    ;;
  start)
    "$0" create
    (wineserver -p </dev/null >/dev/null 2>&1 &)
    wine wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
  *) echo "usage: $0 [create|start|stop]" >&2; exit 2 ;;
esac
