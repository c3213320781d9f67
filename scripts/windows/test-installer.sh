#!/usr/bin/env bash
# Installs, updates, runs and uninstalls brindlow with its Windows installer under wine, once for
# the current user and once for all users, and checks what each step leaves behind:
#   test-installer.sh <installer.exe> <wine prefix folder>
# The prefix is this test's own (created on first use): the test writes to its registry and its
# profile folders, and ends its wine processes when done.
set -euo pipefail

if [ $# -ne 2 ] || [ ! -f "$1" ]; then
    echo "usage: test-installer.sh <installer.exe> <wine prefix folder>" >&2
    exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
installer=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
prefix=$2
mkdir -p "$(dirname "$prefix")"
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
key='Software\Microsoft\Windows\CurrentVersion\Uninstall\brindlow'

fail() {
    echo "test-installer: FAILED: $*" >&2
    exit 1
}
step() { echo "test-installer: $*"; }
wine_run() { "$here/wine-run.sh" "$prefix" "$@"; }

wineserver=/usr/lib/wine/wineserver
if [ ! -x "$wineserver" ]; then wineserver=$(command -v wineserver); fi
export WINEPREFIX=$prefix
environment=$(wine_run cmd /c set | tr -d '\r') # creates the prefix on first use
# One program kept waiting until the end keeps one wine server and wine's own system programs up
# for all steps (their start-up is most of wine's time), and spares the steps the moment when wine
# shuts them down for want of a program of the user's.
keeper=$prefix.keeper
rm -f "$keeper"
mkfifo "$keeper"
wine_run cmd /c pause <"$keeper" >/dev/null 2>&1 &
exec 9>"$keeper"
trap 'exec 9>&-; "$wineserver" -k 2>/dev/null || true; rm -f "$keeper"' EXIT

# ---- Where things go in this prefix ---------------------------------------------------------------

windows_env() { # name -> its value in a Windows program's environment
    awk -v name="$1" -F= 'toupper($1) == toupper(name) { print substr($0, length($1) + 2); exit }' \
        <<<"$environment"
}
unix_path() { # Windows path -> the same file on this machine
    local drive=${1:0:1} rest=${1:3}
    echo "$prefix/dosdevices/${drive,,}:/${rest//\\//}"
}
local_appdata=$(windows_env LOCALAPPDATA)
appdata=$(windows_env APPDATA)
program_data=$(windows_env ProgramData)
program_files=$(windows_env ProgramW6432)
[ -n "$local_appdata" ] && [ -n "$appdata" ] && [ -n "$program_data" ] && [ -n "$program_files" ] ||
    fail "wine did not tell the profile folders"

# The player's data folder, which no uninstall may touch.
mods_db=$(unix_path "$appdata\\quorvale\\mods.db")
mkdir -p "$(dirname "$mods_db")"
echo "the player's mod library" >"$mods_db"
mods_db_sum=$(sha256sum "$mods_db")

entry() { # registry root -> the values of its Uninstall entry, one "name type value" a line
    wine_run reg query "$1\\$key" 2>/dev/null | tr -d '\r' | grep -E '^ +[^ ]+ +REG_' || true
}
value() { # entry, value name -> the value
    awk -v name="$2" '$1 == name { sub(/^[ \t]*[^ \t]+[ \t]+REG_[A-Z_]+[ \t]+/, ""); print; exit }' \
        <<<"$1"
}

# ---- One round ------------------------------------------------------------------------------------

round() { # mode switch, registry root, program folder, start menu folder
    local mode=$1 root=$2 folder=$3 start_menu=$4 other_root=HKLM
    if [ "$root" = HKLM ]; then other_root=HKCU; fi
    local exe uninstaller shortcut installed quiet
    exe=$(unix_path "$folder\\brindlow.exe")
    uninstaller=$(unix_path "$folder\\uninstall.exe")
    shortcut=$(unix_path "$start_menu\\brindlow.lnk")

    step "$mode: silent install"
    wine_run "$installer" /S "$mode" || fail "$mode: the installer ended with exit code $?"
    [ -f "$exe" ] || fail "$mode: no $exe"
    [ -f "$uninstaller" ] || fail "$mode: no $uninstaller"
    [ -f "$shortcut" ] || fail "$mode: no start menu shortcut $shortcut"
    installed=$(entry "$root")
    [ -n "$installed" ] || fail "$mode: no Uninstall entry under $root"
    [ -z "$(entry "$other_root")" ] || fail "$mode: an Uninstall entry under $other_root too"
    [ "$(value "$installed" InstallLocation)" = "$folder" ] ||
        fail "$mode: InstallLocation is not $folder: $installed"
    [ "$(value "$installed" DisplayName)" = brindlow ] || fail "$mode: DisplayName: $installed"
    [ "$(value "$installed" Publisher)" = quorvale ] || fail "$mode: Publisher: $installed"
    [ "$(value "$installed" DisplayIcon)" = "$folder\\brindlow.exe" ] ||
        fail "$mode: DisplayIcon: $installed"
    [ -n "$(value "$installed" DisplayVersion)" ] || fail "$mode: no DisplayVersion: $installed"
    # The uninstaller is told its mode, in any letter case.
    local uninstall
    uninstall=$(value "$installed" UninstallString)
    [ "${uninstall,,}" = "\"${folder,,}\\uninstall.exe\" ${mode,,}" ] ||
        fail "$mode: UninstallString: $installed"
    quiet=$(value "$installed" QuietUninstallString)
    [ "${quiet,,}" = "\"${folder,,}\\uninstall.exe\" ${mode,,} /s" ] ||
        fail "$mode: QuietUninstallString: $installed"

    step "$mode: the installed program"
    local output status=0
    output=$(wine_run "$folder\\brindlow.exe" 2>&1) || status=$?
    [ "$status" -eq 101 ] || fail "$mode: the program ended with exit code $status, not 101: $output"
    grep -q "WebView2 Runtime" <<<"$output" ||
        fail "$mode: the program did not name the WebView2 Runtime: $output"

    step "$mode: silent update of the installation"
    wine_run "$installer" /S /UPDATE || fail "$mode: the update ended with exit code $?"
    [ "$(value "$(entry "$root")" InstallLocation)" = "$folder" ] ||
        fail "$mode: the update did not stay in $folder"
    [ -z "$(entry "$other_root")" ] || fail "$mode: the update registered under $other_root"

    step "$mode: silent uninstall"
    # The uninstaller copies itself to a temporary folder and returns at once, unless it already
    # runs from one and is told the folder with _?= (last, unquoted: no argument list can say it,
    # so it goes through a batch file).
    local work='C:\brindlow-installer-test'
    mkdir -p "$(unix_path "$work")"
    cp "$uninstaller" "$(unix_path "$work\\uninstall.exe")"
    printf '@"%s\\uninstall.exe"%s _?=%s\r\n@exit /b %%errorlevel%%\r\n' \
        "$work" "${quiet#\""$folder"\\uninstall.exe\"}" "$folder" >"$(unix_path "$work\\uninstall.cmd")"
    wine_run cmd /c "$work\\uninstall.cmd" || fail "$mode: the uninstaller ended with exit code $?"
    rm -rf "$(unix_path "$work")"
    [ ! -e "$exe" ] || fail "$mode: $exe is still there"
    [ ! -e "$uninstaller" ] || fail "$mode: $uninstaller is still there"
    [ ! -e "$(unix_path "$folder")" ] || fail "$mode: the folder $folder is still there"
    [ ! -e "$shortcut" ] || fail "$mode: $shortcut is still there"
    [ -z "$(entry "$root")" ] || fail "$mode: the Uninstall entry under $root is still there"
    [ "$(sha256sum "$mods_db" 2>/dev/null)" = "$mods_db_sum" ] ||
        fail "$mode: the player's $mods_db is gone or changed"
}

# A run that failed half-way may have left an installation in this prefix.
for root in HKCU HKLM; do wine_run reg delete "$root\\$key" /f >/dev/null 2>&1 || true; done
rm -rf "$(unix_path "$local_appdata\\Programs\\brindlow")" "$(unix_path "$program_files\\brindlow")" \
    "$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\brindlow.lnk")" \
    "$(unix_path "$program_data\\Microsoft\\Windows\\Start Menu\\Programs\\brindlow.lnk")"

round /CURRENTUSER HKCU "$local_appdata\\Programs\\brindlow" \
    "$appdata\\Microsoft\\Windows\\Start Menu\\Programs"
# Wine's user is an administrator: the all-users install runs without asking.
round /ALLUSERS HKLM "$program_files\\brindlow" \
    "$program_data\\Microsoft\\Windows\\Start Menu\\Programs"
step "passed"
