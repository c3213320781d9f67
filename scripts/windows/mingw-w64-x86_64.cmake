# Cross toolchain for the Windows x86-64 build: mingw-w64 with POSIX threads (the win32-thread
# variant has no std::mutex / std::thread). Dependencies come only from the prefix built by
# scripts/windows/build-deps.sh (BRINDLOW_WIN_DEPS), never from the host's libraries.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRINDLOW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRINDLOW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRINDLOW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRINDLOW_MINGW_TRIPLE}-windres)

if(NOT BRINDLOW_WIN_DEPS AND DEFINED ENV{BRINDLOW_WIN_DEPS})
    set(BRINDLOW_WIN_DEPS "$ENV{BRINDLOW_WIN_DEPS}")
endif()
# try_compile projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRINDLOW_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${BRINDLOW_MINGW_TRIPLE})
if(BRINDLOW_WIN_DEPS)
    list(PREPEND CMAKE_FIND_ROOT_PATH "${BRINDLOW_WIN_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static pulls libstdc++ and winpthread in; with C++23 both define type_info::operator==.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")

# Windows-only settings of brindlow itself (after its project() call).
set(CMAKE_PROJECT_brindlow_INCLUDE "${CMAKE_CURRENT_LIST_DIR}/brindlow-windows.cmake")
