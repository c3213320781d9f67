#!/usr/bin/env bash
# Packs the 7-Zip archives the intake tests read, on the build machine, so the native tests and
# the Windows tests under wine read the same archives:
#   make-archive-fixtures.sh <folder>
# <folder>/src is a small mod tree and every archive below holds it, packed with one set of
# methods or options; seven.7z holds a single mod folder. Without 7-Zip only a note is written
# and the tests that need these archives are skipped.
set -euo pipefail

out=$1
work=$out.new
rm -rf "$work"
mkdir -p "$work"

seven=$(command -v 7zz || command -v 7z || true)
if [ -z "$seven" ]; then
    echo "7-Zip (7zz) is not installed" >"$work/missing"
else
    src=$work/src
    mkdir -p "$src/Config" "$src/Data" "$src/Deep/a/b" "$work/seven/Seven"
    printf '<ModInfo><Name value="Sample"/></ModInfo>' >"$src/ModInfo.xml"
    for i in $(seq 0 1999); do printf '<item name="item%d"/>\n' "$i"; done >"$src/Config/items.xml"
    # Incompressible, and large enough for several chunks of stored data in every format.
    head -c 300000 /dev/urandom >"$src/Data/blob.bin"
    : >"$src/Data/empty.txt"
    printf 'deep' >"$src/Deep/a/b/c.txt"

    pack() {
        local name=$1
        shift
        (cd "$src" && "$seven" a "$@" "$work/$name" ./* >/dev/null)
    }
    for method in Copy Deflate BZip2 LZMA PPMd XZ; do pack "mod-$method.zip" -tzip -mm=$method; done
    pack lzma2.7z -t7z -m0=LZMA2
    pack lzma.7z -t7z -m0=LZMA
    pack ppmd.7z -t7z -m0=PPMd
    pack bcj.7z -t7z -m0=BCJ -m1=LZMA2
    pack bcj2.7z -t7z -m0=BCJ2 -m1=LZMA -m2=LZMA -m3=LZMA -mb0s0:1 -mb0s1:2 -mb0s2:3
    pack default.7z -t7z
    pack deflate64.zip -tzip -mm=Deflate64
    pack deflate64.7z -t7z -m0=Deflate64
    pack ppmd-bcj.7z -t7z -ms=on -m0=BCJ -m1=PPMd
    pack zipcrypto.zip -tzip -mem=ZipCrypto -psecret
    pack aes.zip -tzip -mem=AES256 -psecret
    pack content.7z -t7z -psecret
    pack headers.7z -t7z -psecret -mhe=on

    printf '<ModInfo><Name value="Seven"/><Version value="7"/></ModInfo>' \
        >"$work/seven/Seven/ModInfo.xml"
    (cd "$work/seven" && "$seven" a "$work/seven.7z" Seven >/dev/null)
    rm -rf "$work/seven"
fi

rm -rf "$out"
mv "$work" "$out"
