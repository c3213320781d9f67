#!/usr/bin/env bash
# Installs what building the front end needs: Node.js from Debian and the front end's npm
# packages as pinned by frontend/package-lock.json. Quick and silent when everything is there.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/apt-packages.sh"

install_missing_packages "" nodejs

if ! command -v npm > /dev/null; then
    echo "install-frontend-deps: npm is missing; install Node.js 20 or later" >&2
    exit 1
fi

# npm ci only when the lock file changed since the last install.
frontend="$root/frontend"
stamp="$frontend/node_modules/.brindlow-lock-stamp"
if [ -f "$frontend/package-lock.json" ]; then
    if [ ! -f "$stamp" ] || ! cmp -s "$frontend/package-lock.json" "$stamp"; then
        (cd "$frontend" && npm ci --no-audit --no-fund --loglevel=error)
        cp "$frontend/package-lock.json" "$stamp"
    fi
fi
