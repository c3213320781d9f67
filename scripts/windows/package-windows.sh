#!/usr/bin/env bash
# Builds the Windows program as released and its installer, and prints the installer's path (the
# only line on stdout):
#   package-windows.sh [build folder] [jobs]   -> <build folder>/brindlow-<version>-setup-x64.exe
# BRINDLOW_PROGRAM=<brindlow.exe> packages that program file instead of building one (a signed
# copy, say); the version still comes from the configured build.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build/windows-release}
jobs=${2:-$(nproc)}
mkdir -p "$build"
build=$(cd "$build" && pwd)

deps=$(bash "$here/build-deps.sh")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRINDLOW_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-x86_64.cmake" -DBRINDLOW_WIN_DEPS="$deps" >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -z "$version" ]; then
    echo "package-windows: no project version in $build/CMakeCache.txt" >&2
    exit 1
fi

program=${BRINDLOW_PROGRAM:-}
if [ -z "$program" ]; then
    cmake --build "$build" -j "$jobs" --target brindlow >&2
    program=$build/app/shell/windows/brindlow.exe
fi
if [ ! -f "$program" ]; then
    echo "package-windows: the program $program is missing" >&2
    exit 1
fi
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")

installer=$build/brindlow-$version-setup-x64.exe
makensis -V2 -WX -DPROGRAM="$program" -DVERSION="$version" -DOUTFILE="$installer" \
    "$here/brindlow.nsi" >&2
echo "$installer"
