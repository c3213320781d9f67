#!/usr/bin/env bash
# Runs a Windows program under wine, headless and quiet, in a wine prefix of its own:
#   wine-run.sh <wine prefix folder> <program.exe> [arguments...]
# The prefix is created on first use, once even when several tests start at the same time.
set -euo pipefail

prefix=$1
shift

wine=/usr/lib/wine/wine64 # Debian 12 keeps wine64 off PATH
if [ ! -x "$wine" ]; then wine=$(command -v wine64 || command -v wine); fi

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko install prompts: the tests are console programs.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -f "$prefix/system.reg" ]; then "$wine" wineboot -i >/dev/null 2>&1 || true; fi
    ) 9>"$prefix.lock"
fi

status=0
"$wine" "$@" || status=$?
# A program that wine could not start, or that died before writing anything, leaves no other trace.
if [ "$status" -ne 0 ]; then echo "wine-run: $1 ended with exit code $status" >&2; fi
exit "$status"
