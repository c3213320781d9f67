#!/usr/bin/env bash
# Cross-builds the Windows program and its tests (build-windows.sh; nothing to do when they are
# built already) and runs the tests under wine with ctest:
#   test-windows.sh [build folder] [jobs]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-build/windows}
jobs=${2:-$(nproc)}
mkdir -p "$build"
build=$(cd "$build" && pwd)

t0=$SECONDS
bash "$here/build-windows.sh" "$build" "$jobs"
t1=$SECONDS

wineserver=/usr/lib/wine/wineserver
if [ ! -x "$wineserver" ]; then wineserver=$(command -v wineserver); fi
export WINEPREFIX=$build/wineprefix
# One persistent wine server for the whole run instead of one per test process, up and answering
# before the tests start side by side; ended whatever the outcome.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
"$wineserver" -p
"$here/wine-run.sh" "$WINEPREFIX" cmd /c exit >/dev/null 2>&1 || true
# One Windows program kept waiting for the whole run (a pause that reads from a pipe this script
# holds open): wine starts to shut its own system programs down whenever no program of the user's
# is left, and test processes started or ending in that moment were seen to fail or hang.
keeper=$build/wine-keeper.fifo
rm -f "$keeper"
mkfifo "$keeper"
"$here/wine-run.sh" "$WINEPREFIX" cmd /c pause <"$keeper" >/dev/null 2>&1 &
exec 9>"$keeper"
trap 'exec 9>&-; "$wineserver" -k 2>/dev/null || true; rm -f "$keeper"' EXIT

status=0
(cd "$build" && ctest --output-on-failure -j "$jobs") | tee "$build/ctest-all.log" || status=$?
total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$build/ctest-all.log" | tail -n 1)
# Wine itself now and then (about one process in a thousand under load) ends a process before its
# test starts or hangs one on its way out after its test passed: such a test gets up to two more
# runs. A test that failed by itself is never run again, and then nothing is.
rerun=()
for retry in 1 2; do
    [ "$status" -ne 0 ] || break
    mapfile -t failed < <(cut -d: -f2- "$build/Testing/Temporary/LastTestsFailed.log")
    mapfile -t wine_failed < <(bash "$here/wine-failures.sh" "$build/Testing/Temporary/LastTest.log")
    if ((${#wine_failed[@]} == 0 || ${#wine_failed[@]} != ${#failed[@]})); then break; fi
    echo "test-windows: wine failed ${wine_failed[*]}; run $((retry + 1)) of those"
    rerun+=("${wine_failed[@]}")
    pattern=$(printf '%s\n' "${wine_failed[@]}" | sed 's/[][\\.*^$+?()|]/\\&/g' | paste -sd '|')
    status=0
    (cd "$build" && ctest --output-on-failure -j "$jobs" -R "^($pattern)\$") || status=$?
done
echo "test-windows: build $((t1 - t0)) s, tests under wine $((SECONDS - t1)) s"
# The last summary printed is the whole run's, not that of the few tests run again.
if ((status == 0 && ${#rerun[@]} > 0)); then
    mapfile -t rerun < <(printf '%s\n' "${rerun[@]}" | sort -u)
    echo "test-windows: 100% tests passed, 0 tests failed out of ${total:-?}" \
        "(run again after wine ended them: ${rerun[*]})"
fi
exit "$status"
