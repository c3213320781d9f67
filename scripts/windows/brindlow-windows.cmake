# Windows cross-build settings of brindlow, read right after project(brindlow) by way of the
# toolchain file mingw-w64-x86_64.cmake.

if(NOT BRINDLOW_WIN_DEPS)
    message(FATAL_ERROR "BRINDLOW_WIN_DEPS is not set: run scripts/windows/build-deps.sh first")
endif()

enable_language(RC)

# Test discovery and ctest run the executables under wine, in a prefix owned by this build.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wineprefix")

# The UTF-8 code page manifest for every executable: LevelDB opens files through the ANSI API.
set(BRINDLOW_WINDOWS_MANIFEST_RC "${CMAKE_CURRENT_LIST_DIR}/utf8-manifest.rc")

# Static libarchive needs its compression libraries, bcrypt for ZIP decryption, and
# LIBARCHIVE_STATIC so its header does not ask for DLL imports. Declared before
# find_package(LibArchive), which then keeps this target.
add_library(LibArchive::LibArchive STATIC IMPORTED)
set_target_properties(LibArchive::LibArchive PROPERTIES
    IMPORTED_LOCATION "${BRINDLOW_WIN_DEPS}/lib/libarchive.a"
    INTERFACE_INCLUDE_DIRECTORIES "${BRINDLOW_WIN_DEPS}/include"
    INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
    INTERFACE_LINK_LIBRARIES
        "${BRINDLOW_WIN_DEPS}/lib/libzstd.a;${BRINDLOW_WIN_DEPS}/lib/liblzma.a;${BRINDLOW_WIN_DEPS}/lib/libbz2.a;${BRINDLOW_WIN_DEPS}/lib/libz.a;bcrypt")

# Static libsodium (update signatures) wants SODIUM_STATIC from its users on Windows, and advapi32
# for RtlGenRandom. Declared before app/shell's pkg_check_modules(SODIUM), which it then skips.
add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES
    IMPORTED_LOCATION "${BRINDLOW_WIN_DEPS}/lib/libsodium.a"
    INTERFACE_INCLUDE_DIRECTORIES "${BRINDLOW_WIN_DEPS}/include"
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
    INTERFACE_LINK_LIBRARIES advapi32)
