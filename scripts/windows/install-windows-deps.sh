#!/usr/bin/env bash
# Installs what the Windows cross build, its dependency build and its tests under wine need from
# Debian: the mingw-w64 toolchain, the tools that build the dependencies from source, wine, NSIS,
# and the X server of the window tests. Quick and silent when everything is there.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../apt-packages.sh"

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev libz-mingw-w64-dev wine64
    build-essential cmake ninja-build dpkg-dev xz-utils tcl autoconf automake libtool
    nsis xvfb xauth
)
install_missing_packages "windows: " "${packages[@]}"
