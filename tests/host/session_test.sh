#!/usr/bin/env bash
# Pipes a scripted session through the test host in a fresh data folder and compares the answers
# line by line. Without a stored game path, the library commands answer their fixed texts.
set -euo pipefail

host="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$XDG_CONFIG_HOME"

printf '%s\n' \
    '{"cmd":"greet","args":{"name":"pipe \"quoted\" 名"}}' \
    '' \
    '{"cmd":"Greet","args":{"name":"x"}}' \
    '{"cmd":"t_install_mod","args":{}}' \
    '{"cmd":"t_install_mod","args":{"id":3}}' \
    '{"cmd":"t_uninstall_mod","args":{"id":1.0}}' \
    '{"cmd":"t_list_pending_operations"}' \
    'not a request' \
    | "$host" >"$work/out" 2>"$work/err"

cat >"$work/expected" <<'EXPECTED'
{"ok":true,"value":"Hello, pipe \"quoted\" 名! You've been greeted from brindlow's native side."}
{"ok":false,"error":"Command Greet not found"}
{"ok":false,"error":"invalid args `id` for command `t_install_mod`: command t_install_mod missing required key id"}
{"ok":false,"error":"install mods error."}
{"ok":false,"error":"invalid args `id` for command `t_uninstall_mod`: invalid type: floating point `1.0`, expected a signed 64-bit integer"}
{"ok":false,"error":"init pending operations error."}
{"ok":false,"error":"invalid request: expected {\"cmd\": string, \"args\": object}"}
EXPECTED

if ! diff -u "$work/expected" "$work/out"; then
    echo "--- standard error of the host:" >&2
    cat "$work/err" >&2
    exit 1
fi
# Trace lines reach standard error, in request order.
grep -qx 'invoke greet' "$work/err"
grep -qx 'install 3' "$work/err"
[ "$(grep -n -x 'invoke greet' "$work/err" | cut -d: -f1)" -lt "$(grep -n -x 'install 3' "$work/err" | cut -d: -f1)" ]
echo "session ok"
