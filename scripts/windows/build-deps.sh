#!/usr/bin/env bash
# Builds the Windows x86-64 static libraries that brindlow's cross build links, from Debian's own
# source packages, and prints the folder they were installed to (the only line on stdout).
#
# The result is cached outside the clone, in $BRINDLOW_WIN_DEPS_CACHE (default
# /var/cache/brindlow-win-deps), under a key made of the toolchain file, the build part of this
# script, the compiler and the source versions: a second run with the same key only prints the
# folder.
#
# Source packages come through a private apt configuration whose deb-src lines are derived from the
# machine's own /etc/apt/sources.list.d/debian.sources; the system's apt configuration is untouched.
set -euo pipefail
shopt -s inherit_errexit

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
toolchain=$here/mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32

log() { echo "build-deps: $*" >&2; }

# ---- Host tools ---------------------------------------------------------------------------------

bash "$here/install-windows-deps.sh"

# ---- Cache folder ---------------------------------------------------------------------------------

cache=${BRINDLOW_WIN_DEPS_CACHE:-/var/cache/brindlow-win-deps}
if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/brindlow-win-deps
    mkdir -p "$cache"
fi
exec 9>"$cache/.lock"
flock 9 # one build at a time; a waiting run then finds the finished cache

# ---- Private apt configuration for source packages -----------------------------------------------

apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts" "$apt_dir/cache/archives/partial"
# One deb-src line per suite of every deb stanza; a Signed-By that is a key file is kept.
awk '
    function flush(   n, suites, i, opts) {
        if (f["Types"] ~ /(^| )deb( |$)/ && f["URIs"] != "") {
            opts = (f["Signed-By"] ~ /^\//) ? "[signed-by=" f["Signed-By"] "] " : ""
            n = split(f["Suites"], suites, " ")
            for (i = 1; i <= n; i++)
                printf "deb-src %s%s %s %s\n", opts, f["URIs"], suites[i], f["Components"]
        }
        delete f
    }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]*#/ { next }
    /^[ \t]/   { next }
    { key = $1; sub(/:$/, "", key); $1 = ""; sub(/^[ \t]+/, ""); f[key] = $0 }
    END { flush() }
' /etc/apt/sources.list.d/debian.sources >"$apt_dir/sources.list.new"
if ! cmp -s "$apt_dir/sources.list.new" "$apt_dir/sources.list"; then
    mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
    rm -f "$apt_dir/lists/"*Sources* 2>/dev/null || true
else
    rm -f "$apt_dir/sources.list.new"
fi
apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/parts"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
)
if ! compgen -G "$apt_dir/lists/*Sources*" >/dev/null; then
    log "reading the source package lists"
    apt-get "${apt_opts[@]}" update -qq >&2
fi

sources=(xz-utils libzstd bzip2 libarchive sqlite3 pugixml fmtlib leveldb googletest nlohmann-json3
    libsodium)

# The newest version of each source package that the mirror really serves (an index can name a
# version whose files are gone). Downloads are kept in the cache; a version answered with 404 is
# remembered and not asked for again.
newest_first() { # versions on stdin -> the same versions, newest first, by Debian's ordering
    local list=() v i j
    while read -r v; do list+=("$v"); done
    for ((i = 0; i < ${#list[@]}; i++)); do
        for ((j = i + 1; j < ${#list[@]}; j++)); do
            if dpkg --compare-versions "${list[j]}" gt "${list[i]}"; then
                v=${list[i]}; list[i]=${list[j]}; list[j]=$v
            fi
        done
    done
    printf '%s\n' "${list[@]}"
}
declare -A version
for s in "${sources[@]}"; do
    for v in $(apt-cache "${apt_opts[@]}" showsrc --only-source "$s" |
        awk '/^Version:/ { print $2 }' | sort -u | newest_first); do
        dir=$cache/sources/$s/$v
        if [ -f "$dir/.complete" ]; then version[$s]=$v; break; fi
        if [ -f "$dir/.unavailable" ]; then continue; fi
        rm -rf "$dir"
        mkdir -p "$dir"
        if (cd "$dir" && apt-get "${apt_opts[@]}" source --download-only -qq "$s=$v") \
            >"$dir/download.log" 2>&1; then
            touch "$dir/.complete"
            version[$s]=$v
            break
        fi
        if grep -q "404" "$dir/download.log"; then
            log "source $s $v is listed but not served; trying an older one"
            touch "$dir/.unavailable"
        else
            cat "$dir/download.log" >&2
            exit 1
        fi
    done
    if [ -z "${version[$s]:-}" ]; then
        log "no version of the source package $s can be downloaded"
        exit 1
    fi
done

# ---- Cache key ----------------------------------------------------------------------------------

key=$(
    {
        cat "$toolchain"
        sed -n '/^# ---- Build -/,$p' "${BASH_SOURCE[0]}"
        $triple-g++-posix --version | head -n 1
        dpkg-query -W -f='${Version}\n' libz-mingw-w64-dev mingw-w64-x86-64-dev
        for s in "${sources[@]}"; do echo "$s=${version[$s]}"; done
    } | sha256sum | cut -c 1-16
)
prefix=$cache/$key
if [ -f "$prefix/.complete" ]; then
    touch "$prefix"  # in use: kept from the pruning below
    echo "$prefix"
    exit 0
fi

# ---- Build --------------------------------------------------------------------------------------

log "building the Windows dependencies into $prefix (logs in $cache/work-$key/logs)"
started=$SECONDS
work=$cache/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work/src" "$work/logs" "$prefix/lib" "$prefix/include"
jobs=$(nproc)

fetch() { # package -> unpacks its source with Debian's patches applied; prints the folder
    local s=$1 dsc
    dsc=$(find "$cache/sources/$s/${version[$s]}" -maxdepth 1 -name '*.dsc' | head -n 1)
    dpkg-source --no-check -x "$dsc" "$work/src/$s" >/dev/null
    echo "$work/src/$s"
}

configure() { # source folder, build folder, extra cmake arguments...
    local src=$1 build=$2
    shift 2
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBRINDLOW_WIN_DEPS="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_POLICY_DEFAULT_CMP0074=NEW "$@"
}

build_install() { # build folder: builds everything and installs it
    cmake --build "$1" -j "$jobs"
    cmake --install "$1"
}

build_xz() { # liblzma only, not the xz tools
    local src
    src=$(fetch xz-utils)
    configure "$src" "$work/b-xz"
    cmake --build "$work/b-xz" -j "$jobs" --target liblzma
    cp "$work/b-xz/liblzma.a" "$prefix/lib/"
    cp -r "$src/src/liblzma/api/lzma.h" "$src/src/liblzma/api/lzma" "$prefix/include/"
}

build_zstd() {
    local src
    src=$(fetch libzstd)
    configure "$src/build/cmake" "$work/b-zstd" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
        -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_LEGACY_SUPPORT=OFF \
        -DZSTD_MULTITHREAD_SUPPORT=OFF
    build_install "$work/b-zstd"
}

build_bzip2() { # bzip2 has only a Makefile for Unix: a small CMake project around its library
    local src
    src=$(fetch bzip2)
    cat >"$src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(bzip2 C)
add_library(bz2 STATIC blocksort.c huffman.c crctable.c randtable.c compress.c decompress.c bzlib.c)
target_compile_definitions(bz2 PRIVATE BZ_EXPORT)
install(TARGETS bz2 ARCHIVE DESTINATION lib)
install(FILES bzlib.h DESTINATION include)
CMAKE
    configure "$src" "$work/b-bzip2"
    build_install "$work/b-bzip2"
}

install_zlib() { # Debian ships zlib for mingw-w64; only its static archive is wanted
    cp /usr/$triple/lib/libz.a "$prefix/lib/"
    cp /usr/$triple/include/zlib.h /usr/$triple/include/zconf.h "$prefix/include/"
}

build_libarchive() {
    local src
    src=$(fetch libarchive)
    # The check for CNG (ZIP decryption) asks for "Bcrypt.h"; mingw-w64 spells it bcrypt.h.
    mkdir -p "$work/b-libarchive-include"
    echo '#include <bcrypt.h>' >"$work/b-libarchive-include/Bcrypt.h"
    # Static liblzma and bzip2 declare their functions for DLL import unless told otherwise.
    # ZLIB_WINAPI is answered beforehand: finding it out would run a Windows program.
    configure "$src" "$work/b-libarchive" \
        -DCMAKE_C_FLAGS="-DLZMA_API_STATIC -DBZ_EXPORT -I$work/b-libarchive-include" \
        -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" \
        -DZLIB_WINAPI=0 -DZLIB_WINAPI_WITH_LIB="$prefix/lib/libz.a" -DPOSIX_REGEX_LIB=NONE \
        -DBZIP2_LIBRARIES="$prefix/lib/libbz2.a" -DBZIP2_INCLUDE_DIR="$prefix/include" \
        -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a" -DLIBLZMA_INCLUDE_DIR="$prefix/include" \
        -DZSTD_LIBRARY="$prefix/lib/libzstd.a" -DZSTD_INCLUDE_DIR="$prefix/include" \
        -DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_ZSTD=ON -DENABLE_CNG=ON \
        -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF \
        -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
        -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF \
        -DENABLE_XATTR=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
        -DENABLE_INSTALL=OFF
    cmake --build "$work/b-libarchive" -j "$jobs" --target archive_static
    cp "$work/b-libarchive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
    cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$prefix/include/"
}

build_sqlite3() { # the source package has no amalgamation: generate sqlite3.c with the host's tclsh
    local src
    src=$(fetch sqlite3)
    mkdir -p "$work/b-sqlite3"
    (cd "$work/b-sqlite3" && "$src/configure" --disable-tcl && make sqlite3.c)
    cat >"$work/b-sqlite3/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(sqlite3 C)
add_library(sqlite3 STATIC sqlite3.c)
target_compile_definitions(sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_ENABLE_COLUMN_METADATA
    SQLITE_ENABLE_MATH_FUNCTIONS SQLITE_ENABLE_FTS5 SQLITE_ENABLE_RTREE SQLITE_ENABLE_DBSTAT_VTAB
    SQLITE_SECURE_DELETE SQLITE_ENABLE_UNLOCK_NOTIFY SQLITE_MAX_VARIABLE_NUMBER=250000)
install(TARGETS sqlite3 ARCHIVE DESTINATION lib)
install(FILES sqlite3.h sqlite3ext.h DESTINATION include)
CMAKE
    configure "$work/b-sqlite3" "$work/b-sqlite3/build"
    build_install "$work/b-sqlite3/build"
}

build_pugixml() {
    local src
    src=$(fetch pugixml)
    configure "$src" "$work/b-pugixml" -DPUGIXML_BUILD_TESTS=OFF
    build_install "$work/b-pugixml"
}

build_fmt() {
    local src
    src=$(fetch fmtlib)
    configure "$src" "$work/b-fmt" -DFMT_TEST=OFF -DFMT_DOC=OFF
    build_install "$work/b-fmt"
}

build_leveldb() {
    local src
    src=$(fetch leveldb)
    configure "$src" "$work/b-leveldb" -DLEVELDB_BUILD_TESTS=OFF -DLEVELDB_BUILD_BENCHMARKS=OFF \
        -DLEVELDB_INSTALL=ON
    build_install "$work/b-leveldb"
}

build_googletest() {
    local src
    src=$(fetch googletest)
    configure "$src" "$work/b-googletest" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
        -Dgtest_disable_pthreads=ON
    build_install "$work/b-googletest"
}

# no configure script in the source package: autoreconf makes it, as in Debian. The minimal
# library holds the high-level functions, signatures and hashing among them, and only those.
build_sodium() {
    local src
    src=$(fetch libsodium)
    (cd "$src" && autoreconf -fi)
    mkdir -p "$work/b-sodium"
    (cd "$work/b-sodium" && "$src/configure" --host=$triple CC=$triple-gcc-posix \
        CFLAGS="-O2 -DNDEBUG" --prefix="$prefix" --disable-shared --enable-static --enable-minimal \
        --disable-dependency-tracking && make -j "$jobs" && make install)
}

build_json() { # header-only; installed for its CMake package
    local src
    src=$(fetch nlohmann-json3)
    configure "$src" "$work/b-json" -DJSON_BuildTests=OFF -DJSON_Install=ON
    build_install "$work/b-json"
}

# Runs build_<name> with its output in logs/<name>.log. Called as a plain command (never in a
# condition), so that errexit stops the step, and its group, at the first failing command.
run_step() {
    local name=$1 t0=$SECONDS
    "build_$name" >"$work/logs/$name.log" 2>&1
    touch "$work/logs/$name.done"
    log "$name done in $((SECONDS - t0)) s"
}

install_zlib
# libarchive's long configure is the critical path: its compression libraries are built side by
# side first, and the other libraries fill the gaps meanwhile. libsodium, almost as long with its
# autoreconf and configure, has a group of its own.
failed=0
(
    compression=()
    for step in xz zstd bzip2; do
        run_step "$step" &
        compression+=($!)
    done
    for pid in "${compression[@]}"; do wait "$pid"; done
    run_step libarchive
) &
pids=($!)
(run_step sqlite3; run_step leveldb; run_step json) &
pids+=($!)
(run_step googletest; run_step fmt; run_step pugixml) &
pids+=($!)
run_step sodium &
pids+=($!)
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if ((failed)); then
    for logfile in "$work"/logs/*.log; do
        if [ ! -f "${logfile%.log}.done" ]; then
            log "$(basename "${logfile%.log}") FAILED; the last lines of $logfile:"
            tail -n 40 "$logfile" >&2
        fi
    done
    log "failed; the partial build stays in $work"
    exit 1
fi

rm -rf "$work"
# Keys unused for a week are builds nobody will ask for again; younger ones may still be wanted by
# a checkout of another revision on this machine.
find "$cache" -mindepth 1 -maxdepth 1 -type d -not -name apt -not -name sources -not -name "$key" \
    -mtime +6 -exec rm -rf {} +
touch "$prefix/.complete"
log "dependencies built in $((SECONDS - started)) s"
echo "$prefix"
