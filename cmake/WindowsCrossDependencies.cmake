# Dependencies of the cross build for Windows. Debian has no mingw build of them, so:
#  - SQLite: the amalgamation scripts/deps_windows.sh fetched and checked, built here as a static
#    library;
#  - RapidCheck: the static library scripts/deps_windows.sh built from Debian's source package,
#    installed in a prefix of its own (without it the explorer is left out, as on Linux);
#  - GoogleTest: the sources Debian's googletest package installs, built with the cross compiler;
#  - nlohmann JSON and CLI11: header-only, from the Debian packages. Only their own folders are put
#    on the include path (copied into the build), never /usr/include, whose glibc headers would
#    shadow the Windows ones.
enable_language(C)

set(HOOK_CHAIN_SQLITE_SOURCE_DIR "" CACHE PATH "Folder with the SQLite amalgamation (sqlite3.c)")
if(NOT EXISTS "${HOOK_CHAIN_SQLITE_SOURCE_DIR}/sqlite3.c")
    message(FATAL_ERROR "HOOK_CHAIN_SQLITE_SOURCE_DIR must name a folder with sqlite3.c "
                        "(scripts/deps_windows.sh fetches it), got '${HOOK_CHAIN_SQLITE_SOURCE_DIR}'")
endif()
add_library(sqlite3_amalgamation STATIC "${HOOK_CHAIN_SQLITE_SOURCE_DIR}/sqlite3.c")
target_include_directories(sqlite3_amalgamation SYSTEM PUBLIC "${HOOK_CHAIN_SQLITE_SOURCE_DIR}")
target_compile_options(sqlite3_amalgamation PRIVATE -w)
set_target_properties(sqlite3_amalgamation PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
add_library(SQLite::SQLite3 ALIAS sqlite3_amalgamation)
add_library(hook_chain_sqlite INTERFACE)
target_link_libraries(hook_chain_sqlite INTERFACE SQLite::SQLite3)
set(HOOK_CHAIN_STATIC_SUITE OFF)  # the toolchain links every program statically

find_package(Threads REQUIRED)

set(HOOK_CHAIN_RAPIDCHECK_PREFIX "" CACHE PATH "Prefix of RapidCheck built for Windows")
if(HOOK_CHAIN_RAPIDCHECK_PREFIX)
    # Outside the cross compiler's root, so not looked for under it.
    find_package(rapidcheck CONFIG REQUIRED PATHS "${HOOK_CHAIN_RAPIDCHECK_PREFIX}" NO_DEFAULT_PATH
                 NO_CMAKE_FIND_ROOT_PATH)
endif()

function(hook_chain_header_only target alias folder)
    if(NOT IS_DIRECTORY "/usr/include/${folder}")
        message(FATAL_ERROR "/usr/include/${folder} is missing (Debian package ${target})")
    endif()
    set(root "${CMAKE_BINARY_DIR}/cross-include/${target}")
    file(COPY "/usr/include/${folder}" DESTINATION "${root}")
    add_library(${target} INTERFACE)
    target_include_directories(${target} SYSTEM INTERFACE "${root}")
    add_library(${alias} ALIAS ${target})
endfunction()
hook_chain_header_only(nlohmann-json3-dev nlohmann_json::nlohmann_json nlohmann)
hook_chain_header_only(libcli11-dev CLI11::CLI11 CLI)

if(HOOK_CHAIN_BUILD_TESTS OR NOT DEFINED HOOK_CHAIN_BUILD_TESTS)
    set(HOOK_CHAIN_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory("${HOOK_CHAIN_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest"
                     EXCLUDE_FROM_ALL SYSTEM)
    # Warnings as errors (scripts/test) hold the project's own code, not a library built here.
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
endif()
