# The kez the suite tests, in this order of choice:
#  - HOOK_CHAIN_KEZ_TARGET: a kez target of the parent project that added the suite; the suite is
#    built after it and tests the file it builds;
#  - CLI_PATH: the absolute path of a kez executable;
#  - neither: the kez bundled with the suite, so a fresh clone tests something real.
# The bundled kez is the target hook_chain_bundled_kez, written to bundled/kez below the suite's
# build directory: a name and a path of its own, which CLI_PATH may not name, so a parent's own kez
# target and its output never clash with it.
# hook_chain_runtime_path(out path): a path of the build as the programs see it. The cross build
# for Windows runs under Wine, which shows the Linux root as drive Z:, so there a build path gets
# its Windows form (Z:\...\kez.exe), as a Windows user's CLI_PATH has.
function(hook_chain_runtime_path out path)
    if(CMAKE_CROSSCOMPILING AND WIN32 AND path MATCHES "^/")
        string(REPLACE "/" "\\" path "Z:${path}")
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()
hook_chain_runtime_path(HOOK_CHAIN_BUNDLED_KEZ "${PROJECT_BINARY_DIR}/bundled/kez${CMAKE_EXECUTABLE_SUFFIX}")
# The same path for C string literals, where a backslash would start an escape.
string(REPLACE "\\" "/" HOOK_CHAIN_BUNDLED_KEZ_LITERAL "${HOOK_CHAIN_BUNDLED_KEZ}")
set(CLI_PATH "" CACHE STRING "Absolute path of the kez executable to test (empty: the bundled kez)")
set(HOOK_CHAIN_KEZ_TARGET "" CACHE STRING "A kez target of the parent project to test instead")

include(${CMAKE_CURRENT_LIST_DIR}/CheckCliPath.cmake)

if(NOT HOOK_CHAIN_KEZ_TARGET STREQUAL "")
    if(NOT CLI_PATH STREQUAL "")
        message(FATAL_ERROR "Set CLI_PATH or HOOK_CHAIN_KEZ_TARGET, not both")
    endif()
    set(HOOK_CHAIN_KEZ_UNDER_TEST "$<TARGET_FILE:${HOOK_CHAIN_KEZ_TARGET}>")
    # Checked once the parent's whole tree is read, so its kez target may come after the suite.
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL hook_chain_check_kez_target
                   "${HOOK_CHAIN_KEZ_TARGET}")
elseif(CLI_PATH STREQUAL "")
    set(HOOK_CHAIN_KEZ_UNDER_TEST "${HOOK_CHAIN_BUNDLED_KEZ}")
else()
    hook_chain_check_cli_path("${CLI_PATH}")
    hook_chain_check_not_bundled("${CLI_PATH}" "${HOOK_CHAIN_BUNDLED_KEZ}")
    set(HOOK_CHAIN_KEZ_UNDER_TEST "${CLI_PATH}")
endif()

# HOOK_CHAIN_KEZ_TARGET must name an executable target: the suite runs the file it builds.
function(hook_chain_check_kez_target name)
    if(NOT TARGET ${name})
        message(FATAL_ERROR "HOOK_CHAIN_KEZ_TARGET is '${name}', but there is no target of that "
                            "name; set it to the add_executable() target that builds your kez")
    endif()
    get_target_property(type ${name} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
        string(TOLOWER "${type}" kind)
        message(FATAL_ERROR "HOOK_CHAIN_KEZ_TARGET is '${name}', a ${kind} target; it must name "
                            "the add_executable() target that builds your kez")
    endif()
endfunction()

# Generates the one source file that fixes a suite executable's kez: a path, or the file of a
# target ($<TARGET_FILE:...>), known only when the build is generated.
function(hook_chain_cli_path_source out_var name path)
    set(HOOK_CHAIN_CLI_PATH "${path}")
    set(template "${PROJECT_SOURCE_DIR}/cmake/cli_path.cpp.in")
    if(path MATCHES "^\\$<TARGET_FILE:")
        set(file "${PROJECT_BINARY_DIR}/generated/${name}_cli_path_$<CONFIG>.cpp")
        file(READ "${template}" text)
        string(CONFIGURE "${text}" text @ONLY)
        file(GENERATE OUTPUT "${file}" CONTENT "${text}")
    else()
        hook_chain_check_cli_path("${path}")
        set(file "${PROJECT_BINARY_DIR}/generated/${name}_cli_path.cpp")
        configure_file("${template}" "${file}" @ONLY)
    endif()
    set(${out_var} "${file}" PARENT_SCOPE)
endfunction()

# The target a suite executable for `path` must be built after, if any.
function(hook_chain_kez_dependency out_var path)
    if(path STREQUAL HOOK_CHAIN_BUNDLED_KEZ)
        set(${out_var} hook_chain_bundled_kez PARENT_SCOPE)
    elseif(path MATCHES "^\\$<TARGET_FILE:(.+)>$")
        set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    else()
        set(${out_var} "" PARENT_SCOPE)
    endif()
endfunction()
