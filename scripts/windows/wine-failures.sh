#!/usr/bin/env bash
# Reads a ctest LastTest.log and prints, one per line, the failed tests whose failure is wine's
# own rather than the test's:
#   wine-failures.sh <LastTest.log>   -> exit 0, names of wine's failures on stdout
# Every test of the Windows run is one GoogleTest case in a process of its own. Wine now and then
# ends such a process before it starts its test (no "[ RUN      ]" line), or hangs or fails it
# on the way out after the test passed ("[  PASSED  ]" printed and no "[  FAILED  ]": a failed
# test prints "[  PASSED  ] 0 tests." too). A test that started and did not pass failed by itself
# and is never listed, so a flaky test of ours cannot hide behind a retry.
set -euo pipefail

awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name);
                                  in_output = 0; started = 0; passed = 0; failed = 0; next }
    /^Output:$/ { in_output = 1; next }
    /^<end of output>$/ { in_output = 0; next }
    in_output && index($0, "[ RUN      ]") == 1 { started = 1 }
    in_output && index($0, "[  PASSED  ]") == 1 { passed = 1 }
    in_output && index($0, "[  FAILED  ]") == 1 { failed = 1 }
    /^Test Failed\.$/ || /^Test time = .*Failed/ {
        if (name != "" && (!started || (passed && !failed))) print name
        name = ""
    }
' "$1"
