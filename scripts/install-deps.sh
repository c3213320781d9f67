#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing brindlow.
# Quick and silent when everything is already there.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/apt-packages.sh"

packages=(
    build-essential cmake pkg-config
    libsqlite3-dev libarchive-dev libleveldb-dev libsnappy-dev
    nlohmann-json3-dev libpugixml-dev libfmt-dev libsodium-dev
    libgtest-dev libgmock-dev
    7zip zip unzip libarchive-tools zstd
)

install_missing_packages "" "${packages[@]}"
