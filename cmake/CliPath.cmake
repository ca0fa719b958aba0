# CLI_PATH: the absolute path of the kez executable the suite tests. By default the kez that this
# project builds, so a fresh clone tests something real.
set(HOOK_CHAIN_BUNDLED_KEZ "${CMAKE_BINARY_DIR}/bin/kez")
set(CLI_PATH "${HOOK_CHAIN_BUNDLED_KEZ}" CACHE STRING "Absolute path of the kez executable to test")

# The path is written as it is into the JSON of the sandbox's settings.json, so a double quote or a
# control character would make that file unreadable; and it must not depend on where the suite
# happens to be started.
function(hook_chain_check_cli_path path)
    string(REGEX MATCH "^(/|[A-Za-z]:[/\\\\])" absolute "${path}")
    if(NOT absolute)
        message(FATAL_ERROR "CLI_PATH must be an absolute path, got '${path}'")
    endif()
    if(path MATCHES "\"")
        message(FATAL_ERROR "CLI_PATH must not contain a double quote, got '${path}'")
    endif()
    foreach(code RANGE 1 31)
        string(ASCII ${code} control)
        string(FIND "${path}" "${control}" at)
        if(NOT at EQUAL -1)
            message(FATAL_ERROR "CLI_PATH must not contain control characters (found code ${code})")
        endif()
    endforeach()
    string(ASCII 127 delete)
    string(FIND "${path}" "${delete}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "CLI_PATH must not contain control characters (found code 127)")
    endif()
endfunction()

# Generates the one source file that fixes a suite executable's kez.
function(hook_chain_cli_path_source out_var name path)
    hook_chain_check_cli_path("${path}")
    set(HOOK_CHAIN_CLI_PATH "${path}")
    set(file "${CMAKE_BINARY_DIR}/generated/${name}_cli_path.cpp")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/cli_path.cpp.in" "${file}" @ONLY)
    set(${out_var} "${file}" PARENT_SCOPE)
endfunction()
