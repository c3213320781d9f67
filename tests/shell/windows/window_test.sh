#!/usr/bin/env bash
# The Windows program under wine, as a player meets it:
#   window_test.sh window <program.exe> <window_driver.exe> <wine prefix> <work folder>
#     under its own Xvfb, without a web view (wine has no runtime): the window opens at its size,
#     its close button hides it to the tray, a second start hands over and brings it back, and the
#     tray menu's Quit ends the program with exit code 0.
#   window_test.sh no-runtime <program.exe> <wine prefix> <work folder>
#     with no web view runtime: the player is told so, with where to get it, and the program ends
#     with exit code 101 before any window exists.
set -euo pipefail

mode=$1
# Started, for the Windows run: a failure after this line is the test's own, never retried as wine's.
echo "[ RUN      ] window_test $mode"
shift
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine=/usr/lib/wine/wine64 # Debian 12 keeps wine64 off PATH
if [ ! -x "$wine" ]; then wine=$(command -v wine64 || command -v wine); fi
wineserver=/usr/lib/wine/wineserver
if [ ! -x "$wineserver" ]; then wineserver=$(command -v wineserver); fi

fail() {
    echo "not ok - $*"
    exit 1
}
ok() { echo "ok - $*"; }

# BRINDLOW_TEST_TIME_FACTOR (a positive number, 1 by default) stretches every limit below for a
# slower or busier machine, as it does the other tests' limits.
factor=${BRINDLOW_TEST_TIME_FACTOR:-1}
[[ $factor =~ ^[0-9]*\.?[0-9]+$ ]] && awk -v f="$factor" 'BEGIN { exit !(f > 0) }' ||
    fail "BRINDLOW_TEST_TIME_FACTOR is \"$factor\", not a positive number"
scaled() { awk -v n="$1" -v f="$factor" 'BEGIN { v = n * f; if (v > int(v)) v = int(v) + 1; print v }'; }

# Z:\ is the Linux root in every wine prefix.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Waits up to $2 seconds for child $1 of this shell to end; true when it has.
ended_within() {
    local pid=$1 seconds=$2 i
    for ((i = 0; i < seconds * 10; i++)); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

if [ "$mode" = no-runtime ]; then
    program=$1 prefix=$2 work=$3
    rm -rf "$work"
    mkdir -p "$work/roaming" "$work/dialogs"
    # The message is answered (OK) before it is asked.
    echo '{"value":null}' >"$work/dialogs/answers.jsonl"
    code=0
    BRINDLOW_TEST_DIALOGS=$(windows_path "$work/dialogs") \
        BRINDLOW_TEST_ROAMING=$(windows_path "$work/roaming") \
        "$here/../../../scripts/windows/wine-run.sh" "$prefix" "$program" \
        >"$work/out.log" 2>"$work/err.log" || code=$?
    [ "$code" -eq 101 ] || fail "the program ended with $code, not 101: $(cat "$work/err.log")"
    ok "without a web view runtime the program ends with 101"
    grep -q "WebView2 Runtime" "$work/err.log" || fail "standard error does not name the runtime"
    request=$(head -n 1 "$work/dialogs/requests.jsonl" 2>/dev/null || true)
    for part in '"operation":"message"' '"kind":"error"' 'WebView2 Runtime' \
        'https://go.microsoft.com/fwlink/p/?LinkId=2124703'; do
        [[ $request == *"$part"* ]] || fail "the player was not told where to get the runtime: $request"
    done
    ok "the player is told that the runtime is missing and where to get it"
    # Nothing of the data chores ran: the program stopped before them.
    [ -z "$(ls -A "$work/roaming")" ] || fail "the data folder was written: $(ls -R "$work/roaming")"
    ok "nothing was written to the data folder"
    exit 0
fi

[ "$mode" = window ] || fail "unknown mode $mode"
program=$1 driver=$2 prefix=$3 work=$4
rm -rf "$work"
mkdir -p "$work/roaming" "$work/dialogs"

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
Xvfb -displayfd 5 -screen 0 1280x1100x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
xvfb_pid=$!
for ((i = 0; i < $(scaled 1200); i++)); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$work/display")
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
# This prefix is the window test's alone: its desktop and tray start on this display.
if [ ! -f "$prefix/system.reg" ]; then "$wine" wineboot -i >/dev/null 2>&1 || true; fi

export BRINDLOW_TEST_WITHOUT_WEB_VIEW=1
BRINDLOW_TEST_ROAMING=$(windows_path "$work/roaming")
BRINDLOW_TEST_DIALOGS=$(windows_path "$work/dialogs")
export BRINDLOW_TEST_ROAMING BRINDLOW_TEST_DIALOGS
drive() { "$wine" "$driver" "$@"; }

"$wine" "$program" >"$work/first.out" 2>"$work/first.err" &
first=$!
drive wait-visible "$(scaled 120000)" >/dev/null || fail "the window did not open: $(cat "$work/first.err")"
state=$(drive state | tr -d '\r')
[ "$state" = "visible 840x1024 brindlow" ] || fail "the window is '$state'"
ok "the window opens, 840 by 1024, titled brindlow"

drive close
drive wait-hidden "$(scaled 120000)" >/dev/null || fail "closing did not hide the window"
ended_within "$first" 1 && fail "closing ended the program"
ok "the close button hides the window to the tray"

second_code=0
timeout "$(scaled 120)" "$wine" "$program" >"$work/second.out" 2>"$work/second.err" || second_code=$?
[ "$second_code" -eq 0 ] || fail "the second start ended with $second_code"
drive wait-visible "$(scaled 120000)" >/dev/null || fail "the second start did not bring the window back"
grep -q "create_set" "$work/second.out" && fail "the second start ran the data chores"
ok "a second start hands over, ends with 0, and the window comes back"

drive tray-quit "$(scaled 120000)" >/dev/null || fail "the tray menu did not open"
ended_within "$first" "$(scaled 120)" || fail "the program is still running after Quit"
code=0
wait "$first" || code=$?
[ "$code" -eq 0 ] || fail "after Quit the program ended with $code"
grep -q "quit menu item was clicked" "$work/first.out" || fail "no trace of the Quit item"
ok "the tray menu's Quit ends the program with 0"
