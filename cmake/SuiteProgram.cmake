# hook_chain_suite_program(TARGET MAIN_SOURCE CASES_LIBRARY cli_path) builds one suite program for
# one kez, after that kez when the build makes it.
function(hook_chain_suite_program target main cases_library path)
    hook_chain_cli_path_source(cli_path_source ${target} "${path}")
    add_executable(${target} ${main} ${cli_path_source})
    target_link_libraries(${target} PRIVATE ${cases_library})
    hook_chain_kez_dependency(kez_target "${path}")
    if(kez_target)
        add_dependencies(${target} ${kez_target})
    endif()
    if(HOOK_CHAIN_STATIC_SUITE)
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
    # For hook_chain_installed_suite_program.
    set_target_properties(${target} PROPERTIES HOOK_CHAIN_MAIN_SOURCE "${main}"
                                               HOOK_CHAIN_CASES_LIBRARY ${cases_library})
endfunction()

# hook_chain_installed_suite_program(PROGRAM) builds PROGRAM again as the program to install,
# PROGRAM_installed, written to installed/PROGRAM: the same cases, with the reference kez installed
# beside it as its kez (support/installed_cli_path.cpp) instead of the one the build names.
function(hook_chain_installed_suite_program program)
    get_target_property(main ${program} HOOK_CHAIN_MAIN_SOURCE)
    get_target_property(cases_library ${program} HOOK_CHAIN_CASES_LIBRARY)
    set(target ${program}_installed)
    add_executable(${target} ${main} ${PROJECT_SOURCE_DIR}/support/installed_cli_path.cpp)
    target_link_libraries(${target} PRIVATE ${cases_library})
    target_compile_definitions(${target} PRIVATE
                               HOOK_CHAIN_EXECUTABLE_SUFFIX="${CMAKE_EXECUTABLE_SUFFIX}")
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${program}
                                               RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/installed)
    if(HOOK_CHAIN_STATIC_SUITE)
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
endfunction()

# hook_chain_register_cases(TARGET LABEL [ARG...]) makes each case of the suite program TARGET a
# CTest test of its own, TARGET.<case>, labelled LABEL, that runs `TARGET --exact <case> ARG...`.
# The cases are what `TARGET --list` prints after each build (run through the cross build's
# emulator), so a case is named in its catalogue alone; until TARGET is built, CTest shows one
# test, TARGET_NOT_BUILT labelled LABEL, that fails saying so.
function(hook_chain_register_cases target label)
    if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
        message(STATUS "${target}'s cases are not registered with CTest: a program built for "
                       "${CMAKE_SYSTEM_NAME} cannot run here without CMAKE_CROSSCOMPILING_EMULATOR")
        return()
    endif()
    set(case_tests ${CMAKE_CURRENT_BINARY_DIR}/${target}_case_tests.cmake)
    set(loader ${CMAKE_CURRENT_BINARY_DIR}/${target}_case_tests_loader.cmake)
    add_custom_command(
        TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D "PROGRAM=$<TARGET_FILE:${target}>"
                -D "EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -D "PREFIX=${target}"
                -D "LABEL=${label}" -D "ARGS=${ARGN}" -D "OUTPUT=${case_tests}"
                -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/write_case_tests.cmake
        BYPRODUCTS ${case_tests}
        VERBATIM)
    file(WRITE ${loader}
         "if(EXISTS [=[${case_tests}]=])\n"
         "    include([=[${case_tests}]=])\n"
         "else()\n"
         "    add_test([=[${target}_NOT_BUILT]=] [=[${CMAKE_COMMAND}]=] -E echo\n"
         "             [=[${target} is not built yet: build it, and CTest runs its cases]=])\n"
         "    set_tests_properties([=[${target}_NOT_BUILT]=] PROPERTIES WILL_FAIL TRUE\n"
         "                         LABELS [=[${label}]=])\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${loader})
endfunction()
