#!/usr/bin/env bash
# The Windows program under wine, as a player meets it:
#   window_test.sh window <program.exe> <window_driver.exe> <wine prefix> <work folder>
#     under its own Xvfb, without a web view (wine has no runtime): the window opens at its size,
#     its close button hides it to the tray, a second start hands over and brings it back, and the
#     tray menu's Quit ends the program with exit code 0.
#   window_test.sh no-runtime <program.exe> <wine prefix> <work folder>
#     with no web view runtime: the player is told so and offered the download page, which opens
#     when the player says yes, and the program ends with exit code 101 before any window exists.
#   window_test.sh stand-in <released.exe> <program.exe> <window_driver.exe> <stand-in.dll>
#                  <wine prefix> <work folder>
#     under its own Xvfb, with a stand-in runtime (stand_in_runtime.cpp) installed for the user as
#     the runtime's updater records it, failing its first creation: each program finds it, tries
#     again, applies its settings (the released one as an application, the test build with the
#     browser's menu, keys and DevTools), denies the page's permission request and tells the web
#     view when its window moves.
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
    url='https://go.microsoft.com/fwlink/p/?LinkId=2124703'
    for answer in true false; do
        run=$work/$answer
        rm -rf "$run"
        mkdir -p "$run/roaming" "$run/dialogs"
        # The question is answered before it is asked.
        echo "{\"value\":$answer}" >"$run/dialogs/answers.jsonl"
        code=0
        BRINDLOW_TEST_DIALOGS=$(windows_path "$run/dialogs") \
            BRINDLOW_TEST_ROAMING=$(windows_path "$run/roaming") \
            BRINDLOW_TEST_OPENER_LOG=$(windows_path "$run/opened.jsonl") \
            "$here/../../../scripts/windows/wine-run.sh" "$prefix" "$program" \
            >"$run/out.log" 2>"$run/err.log" || code=$?
        [ "$code" -eq 101 ] || fail "the program ended with $code, not 101: $(cat "$run/err.log")"
        grep -q "WebView2 Runtime" "$run/err.log" || fail "standard error does not name the runtime"
        request=$(head -n 1 "$run/dialogs/requests.jsonl" 2>/dev/null || true)
        for part in '"operation":"ask"' '"kind":"error"' 'WebView2 Runtime' "$url" \
            'Open the download page of the WebView2 Runtime now?'; do
            [[ $request == *"$part"* ]] || fail "the player was not offered the runtime: $request"
        done
        # Nothing of the data chores ran: the program stopped before them.
        [ -z "$(ls -A "$run/roaming")" ] || fail "the data folder was written: $(ls -R "$run/roaming")"
        if [ "$answer" = true ]; then
            [ "$(cat "$run/opened.jsonl" 2>/dev/null)" = "{\"open\":\"$url\"}" ] ||
                fail "yes did not open the download page: $(cat "$run/opened.jsonl" 2>/dev/null)"
            ok "without a runtime the player is offered its download page, yes opens it, and the program ends with 101"
        else
            [ ! -e "$run/opened.jsonl" ] || fail "no opened $(cat "$run/opened.jsonl")"
            ok "no opens nothing, and the program ends with 101 without writing any data"
        fi
    done
    exit 0
fi

# Starts Xvfb for the window tests, with the prefix's desktop on it; ends both on exit.
start_display() {
    export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
    Xvfb -displayfd 5 -screen 0 1280x1100x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
    xvfb_pid=$!
    for ((i = 0; i < $(scaled 1200); i++)); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    export DISPLAY=:$(head -n 1 "$work/display")
    trap cleanup EXIT
    # This prefix is this test's alone: its desktop and tray start on this display.
    if [ ! -f "$prefix/system.reg" ]; then "$wine" wineboot -i >/dev/null 2>&1 || true; fi
}
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
}

# Waits up to $2 seconds for file $1 to hold the line $3; true when it does.
logged_within() {
    local file=$1 seconds=$2 line=$3 i
    for ((i = 0; i < seconds * 10; i++)); do
        grep -qxF -- "$line" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

if [ "$mode" = stand-in ]; then
    released=$1 program=$2 driver=$3 stand_in=$4 prefix=$5 work=$6
    rm -rf "$work"
    mkdir -p "$work/runtime/121.0.2277.83/EBWebView/x64" "$work/roaming" "$work/dialogs"
    cp "$stand_in" "$work/runtime/121.0.2277.83/EBWebView/x64/EmbeddedBrowserWebView.dll"
    start_display
    "$wine" reg add 'HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
        /v EBWebView /t REG_SZ /d "$(windows_path "$work/runtime/121.0.2277.83")" /f >/dev/null 2>&1 ||
        fail "the stand-in runtime could not be registered"
    export BRINDLOW_STAND_IN_FAIL=environment-once
    navigation='navigate https://brindlow.localhost/index.html'

    for build in released test; do
        log=$work/$build-stand-in.log
        exe=$released
        if [ "$build" = test ]; then
            exe=$program
            export BRINDLOW_TEST_ROAMING=$(windows_path "$work/roaming")
            export BRINDLOW_TEST_DIALOGS=$(windows_path "$work/dialogs")
        fi
        BRINDLOW_STAND_IN_LOG=$(windows_path "$log") "$wine" "$exe" >"$work/$build.out" 2>"$work/$build.err" &
        pid=$!
        logged_within "$log" "$(scaled 120)" "$navigation" ||
            fail "the $build program did not open its page: $(cat "$log" 2>/dev/null) $(cat "$work/$build.err")"
        [ "$(grep -c '^environment internal check=1 type=0$' "$log")" -eq 2 ] ||
            fail "the $build program did not try the runtime twice: $(cat "$log")"
        grep -qx 'environment failed' "$log" || fail "the stand-in did not fail once"
        logged_within "$log" "$(scaled 120)" 'permission state=2' ||
            fail "the $build program did not deny the page's permission request: $(cat "$log")"
        grep -q '^handler ' "$log" && fail "a handler does not answer its IID: $(grep '^handler ' "$log")"
        if [ "$build" = released ]; then
            expected=(0 0)
            grep -q '^script .*addEventListener("keydown"' "$log" || fail "the browser's keys are not kept from the page"
        else
            expected=(1 1)
            grep -q '^script window.__brindlowTest' "$log" || fail "the test build's page script is missing"
            grep -q 'addEventListener("keydown"' "$log" && fail "the test build keeps the browser's keys from the page"
        fi
        grep -qx "settings AreDefaultContextMenusEnabled=${expected[0]}" "$log" ||
            fail "the $build program's context menu setting: $(grep '^settings' "$log")"
        grep -qx "settings AreDevToolsEnabled=${expected[1]}" "$log" ||
            fail "the $build program's DevTools setting: $(grep '^settings' "$log")"
        ok "the $build program finds the stand-in runtime, tries it again, and applies its settings"

        moves=$(grep -cx moved "$log" || true)
        "$wine" "$driver" move 120 90 >/dev/null || fail "the window could not be moved"
        for ((i = 0; i < $(scaled 1200); i++)); do
            (($(grep -cx moved "$log" || true) > moves)) && break
            sleep 0.1
        done
        (($(grep -cx moved "$log" || true) > moves)) || fail "the $build program did not tell the web view that its window moved"
        ok "the $build program tells the web view when its window moves"

        "$wine" "$driver" tray-quit "$(scaled 120000)" >/dev/null || fail "the tray menu did not open"
        ended_within "$pid" "$(scaled 120)" || fail "the $build program is still running after Quit"
        code=0
        wait "$pid" || code=$?
        [ "$code" -eq 0 ] || fail "after Quit the $build program ended with $code"
    done
    exit 0
fi

[ "$mode" = window ] || fail "unknown mode $mode"
program=$1 driver=$2 prefix=$3 work=$4
rm -rf "$work"
mkdir -p "$work/roaming" "$work/dialogs"
start_display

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
drive foreground "$(scaled 120000)" >/dev/null || fail "the window came back behind another"
ok "a second start hands over, ends with 0, and the window comes back in front"

drive tray-quit "$(scaled 120000)" >/dev/null || fail "the tray menu did not open"
ended_within "$first" "$(scaled 120)" || fail "the program is still running after Quit"
code=0
wait "$first" || code=$?
[ "$code" -eq 0 ] || fail "after Quit the program ended with $code"
grep -q "quit menu item was clicked" "$work/first.out" || fail "no trace of the Quit item"
ok "the tray menu's Quit ends the program with 0"
