#!/usr/bin/env bash
# Installs what the desktop program and its front end need beyond the core build: Qt 6 with
# WebEngine from Debian, OpenSSL for its TLS backend (and the update tests' certificates), Xvfb
# for the window tests, and the front end's npm packages as pinned
# by frontend/package-lock.json. Quick and silent when everything is already there.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/apt-packages.sh"

packages=(
    qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
    qt6-qpa-plugins libgl-dev libgl1-mesa-dri
    libx11-dev xvfb xauth fonts-dejavu-core fonts-wqy-microhei
    libssl3 ca-certificates openssl
)

install_missing_packages "" "${packages[@]}"

bash "$root/scripts/install-frontend-deps.sh"
