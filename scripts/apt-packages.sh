# Sourced by the setup scripts: installs those of the given Debian packages that are not installed
# yet, through sudo when not run as root, and does nothing when all are there.
#   install_missing_packages <message prefix> <package>...
# Its messages and apt's go to standard error: a script's standard output may be its answer.
#
# While another program installs packages (an unattended upgrade, a second build) it holds the
# package manager's locks, and apt gives up at once; apt here waits for them instead, up to ten
# minutes. BRINDLOW_APT_LOCKS (the lock files, separated by blanks) and BRINDLOW_APT_LOCK_WAIT
# (seconds) are for the tests of that wait.

apt_lock_files() {
    echo "${BRINDLOW_APT_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}"
}

# The first lock file that a process holds a lock on, or nothing. /proc/locks names each held
# lock by its file's device and inode, and reading it takes no lock of its own.
held_apt_lock() {
    local file dev inode id
    for file in $(apt_lock_files); do
        [ -e "$file" ] || continue
        read -r dev inode < <(stat -L -c '%d %i' "$file") || continue
        id=$(printf '%02x:%02x:%s' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) "$inode")
        if awk -v id="$id" '{ for (i = 1; i <= NF; i++) if ($i == id) found = 1 } END { exit !found }' \
            /proc/locks 2>/dev/null; then
            echo "$file"
            return 0
        fi
    done
}

# Waits until no package manager lock is held, or until second $2 of the shell's clock ($SECONDS);
# false when a lock is still held then.
#   wait_for_apt_locks <message prefix> <deadline>
wait_for_apt_locks() {
    local prefix=$1 deadline=$2 held told=
    while held=$(held_apt_lock) && [ -n "$held" ]; do
        if ((SECONDS >= deadline)); then
            echo "${prefix}another program still holds $held; gave up waiting for it" >&2
            return 1
        fi
        if [ -z "$told" ]; then
            echo "${prefix}waiting for another program that installs packages (it holds $held)" >&2
            told=1
        fi
        sleep 1
    done
}

# apt-get with its arguments, once the package manager is free; again if another program took
# the lock between the wait and apt's own try.
#   apt_get_waiting <message prefix> <apt-get argument>...
apt_get_waiting() {
    local prefix=$1 deadline=$((SECONDS + ${BRINDLOW_APT_LOCK_WAIT:-600})) status
    shift
    local sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    while :; do
        wait_for_apt_locks "$prefix" "$deadline" || return 1
        status=0
        # apt waits for dpkg's own lock itself for the time that is left.
        "${sudo_cmd[@]}" apt-get -o "DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0))" \
            "$@" >&2 || status=$?
        if ((status == 0)) || [ -z "$(held_apt_lock)" ] || ((SECONDS >= deadline)); then
            return "$status"
        fi
    done
}

install_missing_packages() {
    local prefix=$1
    shift
    local missing=() p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if ((${#missing[@]} == 0)); then return 0; fi

    echo "${prefix}installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt_get_waiting "$prefix" update -qq
    apt_get_waiting "$prefix" install -y -qq --no-install-recommends "${missing[@]}"
}
