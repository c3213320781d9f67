# Sourced by the setup scripts: installs those of the given Debian packages that are not installed
# yet, through sudo when not run as root, and does nothing when all are there.
#   install_missing_packages <message prefix> <package>...
# Its messages and apt's go to standard error: a script's standard output may be its answer.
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
    local sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq >&2
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}
