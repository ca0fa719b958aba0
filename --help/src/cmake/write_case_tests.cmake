# cmake -DPROGRAM=... -DEMULATOR=... -DPREFIX=... -DLABEL=... -DARGS=... -DOUTPUT=...
#       -P write_case_tests.cmake
# Writes OUTPUT, a CTest file with one test per case that `PROGRAM --list` prints: PREFIX.<case>,
# labelled LABEL, running `PROGRAM --exact <case> ARGS` (through EMULATOR when it is set). Run
# after each build of PROGRAM by hook_chain_register_cases.
execute_process(
    COMMAND ${EMULATOR} ${PROGRAM} --list
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE status
    TIMEOUT 120)
if(NOT status EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${PROGRAM} --list failed (${status}); its cases are not registered with "
                        "CTest:\n${errors}")
endif()
string(REPLACE "\r" "" listing "${listing}")
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" cases "${listing}")

set(content "")
foreach(name IN LISTS cases)
    # A name that is no plain identifier would not survive as a test name (and is no case name).
    if(NOT name MATCHES "^[A-Za-z0-9_]+$")
        file(REMOVE ${OUTPUT})
        message(FATAL_ERROR "${PROGRAM} --list printed '${name}', which is no case name")
    endif()
    set(test "[=[${PREFIX}.${name}]=]")
    set(command "")
    foreach(word IN LISTS EMULATOR PROGRAM)
        string(APPEND command " [=[${word}]=]")
    endforeach()
    string(APPEND command " --exact [=[${name}]=]")
    foreach(word IN LISTS ARGS)
        string(APPEND command " [=[${word}]=]")
    endforeach()
    string(APPEND content "add_test(${test}${command})\n"
                          "set_tests_properties(${test} PROPERTIES LABELS [=[${LABEL}]=])\n")
endforeach()
file(WRITE ${OUTPUT} "${content}")
