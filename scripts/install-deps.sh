#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing brindlow.
# Quick and silent when everything is already there.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    libsqlite3-dev libarchive-dev libleveldb-dev libsnappy-dev
    nlohmann-json3-dev libpugixml-dev libfmt-dev libsodium-dev
    libgtest-dev libgmock-dev
    7zip zip unzip libarchive-tools zstd
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
