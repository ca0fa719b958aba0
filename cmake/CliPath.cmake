# CLI_PATH: the absolute path of the kez executable the suite tests. By default the kez that this
# project builds, so a fresh clone tests something real.
# The cross build for Windows runs under Wine, which shows the Linux root as drive Z:; there the
# bundled kez gets the Windows form of its path (Z:\...\kez.exe), as a Windows user's CLI_PATH has.
set(HOOK_CHAIN_BUNDLED_KEZ "${CMAKE_BINARY_DIR}/bin/kez${CMAKE_EXECUTABLE_SUFFIX}")
if(CMAKE_CROSSCOMPILING AND WIN32)
    string(REPLACE "/" "\\" HOOK_CHAIN_BUNDLED_KEZ "Z:${HOOK_CHAIN_BUNDLED_KEZ}")
endif()
# The same path for C string literals, where a backslash would start an escape.
string(REPLACE "\\" "/" HOOK_CHAIN_BUNDLED_KEZ_LITERAL "${HOOK_CHAIN_BUNDLED_KEZ}")
set(CLI_PATH "" CACHE STRING "Absolute path of the kez executable to test (empty: the bundled kez)")
if(CLI_PATH STREQUAL "")
    set(HOOK_CHAIN_KEZ_UNDER_TEST "${HOOK_CHAIN_BUNDLED_KEZ}")
else()
    set(HOOK_CHAIN_KEZ_UNDER_TEST "${CLI_PATH}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/CheckCliPath.cmake)

# Generates the one source file that fixes a suite executable's kez.
function(hook_chain_cli_path_source out_var name path)
    hook_chain_check_cli_path("${path}")
    set(HOOK_CHAIN_CLI_PATH "${path}")
    set(file "${CMAKE_BINARY_DIR}/generated/${name}_cli_path.cpp")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/cli_path.cpp.in" "${file}" @ONLY)
    set(${out_var} "${file}" PARENT_SCOPE)
endfunction()
