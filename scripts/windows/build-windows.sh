#!/usr/bin/env bash
# Cross-builds the Windows program (platform, core, commands, the Win32 host and its installer)
# and its tests for Windows x86-64 with mingw-w64, without running them:
#   build-windows.sh [build folder] [jobs]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build/windows}
jobs=${2:-$(nproc)}
mkdir -p "$build"
build=$(cd "$build" && pwd)

# build-deps.sh installs the Debian packages first.
t0=$SECONDS
deps=$(bash "$here/build-deps.sh")
t1=$SECONDS

# A build folder configured against another dependency prefix keeps finding the old libraries
# (CMake remembers where it found each); it is configured afresh instead.
if [ -f "$build/CMakeCache.txt" ] &&
    [ "$(sed -n 's/^BRINDLOW_WIN_DEPS:[A-Z]*=//p' "$build/CMakeCache.txt")" != "$deps" ]; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DBRINDLOW_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-x86_64.cmake" -DBRINDLOW_WIN_DEPS="$deps" >/dev/null
cmake --build "$build" -j "$jobs"
echo "build-windows: dependencies $((t1 - t0)) s, cross build $((SECONDS - t1)) s"
