# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model, so std::thread
# works), run under Wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DHOOK_CHAIN_SQLITE_SOURCE_DIR=<folder with sqlite3.c>
# scripts/test windows does all of it. CTest runs the programs through Wine, with a prefix of the
# build's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry the C++ runtime and winpthreads inside them: Wine finds no DLLs of the cross
# compiler, and a Windows user copies one file.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian keeps Wine's programs outside PATH.
find_program(HOOK_CHAIN_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(HOOK_CHAIN_WINE NAMES wine64 wine)
if(HOOK_CHAIN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR env "WINEPREFIX=${CMAKE_BINARY_DIR}/wine" WINEDEBUG=-all
        "${CMAKE_CURRENT_LIST_DIR}/run_under_wine.sh" "${HOOK_CHAIN_WINE}")
endif()
