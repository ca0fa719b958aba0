# Everything comes from Debian packages; scripts/deps.sh installs them. The cross build for Windows
# builds its own (scripts/deps_windows.sh).
if(CMAKE_CROSSCOMPILING AND WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/WindowsCrossDependencies.cmake)
    return()
endif()
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CLI11 2.1 REQUIRED)
# Only the explorer (kez_explore) needs RapidCheck; without it the other programs still build.
find_package(rapidcheck QUIET)

# The spool connections ask for extended result codes at open time (SQLITE_OPEN_EXRESCODE).
if(SQLite3_VERSION VERSION_LESS 3.37)
    message(FATAL_ERROR "SQLite ${SQLite3_VERSION} is too old: 3.37 or later is needed "
                        "(SQLITE_OPEN_EXRESCODE). Install libsqlite3-dev from Debian 12 or later.")
endif()

# The suite programs carry SQLite and the C++ runtime inside them (HOOK_CHAIN_STATIC_SUITE): the
# dynamic linker's relocations of libstdc++ and libsqlite3 were half of a whole suite run's own
# instructions. Sanitizer builds need the shared runtimes, so they keep dynamic linking.
find_library(HOOK_CHAIN_SQLITE_STATIC NAMES libsqlite3.a)
if(HOOK_CHAIN_SQLITE_STATIC AND HOOK_CHAIN_SANITIZER STREQUAL "none")
    set(static_default ON)
else()
    set(static_default OFF)
endif()
option(HOOK_CHAIN_STATIC_SUITE "Link SQLite and the C++ runtime statically into the suite programs"
       ${static_default})

add_library(hook_chain_sqlite INTERFACE)
if(HOOK_CHAIN_STATIC_SUITE)
    if(NOT HOOK_CHAIN_SQLITE_STATIC)
        message(FATAL_ERROR "HOOK_CHAIN_STATIC_SUITE needs libsqlite3.a (Debian's libsqlite3-dev)")
    endif()
    target_include_directories(hook_chain_sqlite INTERFACE ${SQLite3_INCLUDE_DIRS})
    target_link_libraries(hook_chain_sqlite INTERFACE ${HOOK_CHAIN_SQLITE_STATIC} m Threads::Threads)
else()
    target_link_libraries(hook_chain_sqlite INTERFACE SQLite::SQLite3)
endif()
