#!/usr/bin/env bash
# scripts/apt-packages.sh waits for another program that installs packages instead of failing at
# once: a lock file of the test's own stands in for the package manager's (BRINDLOW_APT_LOCKS), a
# holder keeps it until the test lets go, and an apt-get on PATH that only records its arguments
# stands in for apt itself (as root only: sudo would find the real one).
#   apt_packages_test.sh <scripts/apt-packages.sh> <work folder>
set -euo pipefail

script=$1 work=$2
rm -rf "$work"
mkdir -p "$work/bin"
fail() {
    echo "not ok - $*"
    exit 1
}
ok() { echo "ok - $*"; }

# BRINDLOW_TEST_TIME_FACTOR stretches the limit of every wait for an event below.
factor=${BRINDLOW_TEST_TIME_FACTOR:-1}
limit=$(awk -v f="$factor" 'BEGIN { v = 120 * f; if (v > int(v)) v = int(v) + 1; print v }')
wait_for() { # <what> <condition...>: true once the condition holds, within the limit
    local what=$1 i
    shift
    for ((i = 0; i < limit * 10; i++)); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    fail "$what did not come"
}

lock=$work/lock-frontend
touch "$lock"
export BRINDLOW_APT_LOCKS="$work/absent-lock $lock"
source "$script"

holder_pid=
hold_lock() { # holds $lock until release_lock
    rm -f "$work/release"
    mkfifo "$work/release"
    flock "$lock" -c "echo held >'$work/held'; read -r _ <'$work/release'" &
    holder_pid=$!
    wait_for "the lock holder" test -s "$work/held"
}
release_lock() {
    echo go >"$work/release"
    wait "$holder_pid"
    rm -f "$work/held"
}
trap 'if [ -n "$holder_pid" ]; then kill "$holder_pid" 2>/dev/null || true; fi' EXIT

# Nobody installs: no wait, no word.
[ -z "$(held_apt_lock)" ] || fail "a free lock counts as held"
wait_for_apt_locks "test: " $((SECONDS + 600)) 2>"$work/free.err" || fail "the wait on free locks failed"
[ ! -s "$work/free.err" ] || fail "the wait on free locks said: $(cat "$work/free.err")"
ok "with the package manager free nothing waits"

# Another program holds the lock: the wait says so, and ends when it lets go.
hold_lock
[ "$(held_apt_lock)" = "$lock" ] || fail "the held lock is not seen"
wait_for_apt_locks "test: " $((SECONDS + 600)) 2>"$work/wait.err" &
waiter=$!
wait_for "the waiting message" grep -q "test: waiting for another program that installs packages (it holds $lock)" "$work/wait.err"
kill -0 "$waiter" 2>/dev/null || fail "the wait ended while the lock was held"
release_lock
wait "$waiter" || fail "the wait failed after the lock was let go"
ok "a held lock is waited for until it is let go"

# Held past the limit: the wait gives up, with the lock's name.
hold_lock
status=0
BRINDLOW_APT_LOCK_WAIT=1 apt_get_waiting "test: " update 2>"$work/limit.err" || status=$?
[ "$status" -ne 0 ] || fail "apt ran while the lock was held"
grep -q "test: another program still holds $lock; gave up waiting for it" "$work/limit.err" ||
    fail "giving up said: $(cat "$work/limit.err")"
release_lock
ok "a lock held past the limit ends the wait with an error naming it"

if [ "$(id -u)" -ne 0 ]; then
    echo "ok - # SKIP apt-get through install_missing_packages: only as root"
    exit 0
fi
cat >"$work/bin/apt-get" <<SH
#!/bin/sh
echo "\$*" >>"$work/apt-get.log"
SH
chmod +x "$work/bin/apt-get"
export PATH="$work/bin:$PATH"

hold_lock
install_missing_packages "test: " brindlow-test-absent-package 2>"$work/install.err" &
installer=$!
wait_for "the waiting message" grep -q "test: waiting for another program" "$work/install.err"
[ ! -e "$work/apt-get.log" ] || fail "apt-get ran while the lock was held: $(cat "$work/apt-get.log")"
release_lock
wait "$installer" || fail "installing failed: $(cat "$work/install.err")"
mapfile -t calls <"$work/apt-get.log"
[ "${#calls[@]}" -eq 2 ] || fail "apt-get ran ${#calls[@]} times: ${calls[*]}"
[[ ${calls[0]} =~ ^-o\ DPkg::Lock::Timeout=[0-9]+\ update\ -qq$ ]] || fail "first call: ${calls[0]}"
[[ ${calls[1]} =~ ^-o\ DPkg::Lock::Timeout=[0-9]+\ install\ -y\ -qq\ --no-install-recommends\ brindlow-test-absent-package$ ]] ||
    fail "second call: ${calls[1]}"
ok "packages are installed once the other program is done, apt itself waiting for dpkg's lock"
