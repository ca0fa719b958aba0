# cmake -DSOURCE=<suite source> -DBUILD=<scratch build dir> -DGENERATOR=<generator>
#       -DCOMPILER=<c++ compiler> -P check.cmake
# Configures and builds the kez repository in this directory, asking for the suite target alone,
# then runs the suite: it must have built the parent's kez first and must report that kez's failing
# hook-idle (the bundled kez would pass every case).
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/tests/embedding -B ${BUILD} -G ${GENERATOR}
            -DCMAKE_CXX_COMPILER=${COMPILER} -DHOOK_CHAIN_SOURCE_DIR=${SOURCE}
    RESULT_VARIABLE code)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "configuring the parent project failed")
endif()

file(REMOVE ${BUILD}/bin/kez)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} -j2 --target hook_chain
                RESULT_VARIABLE code)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "building the suite in the parent project failed")
endif()
if(NOT EXISTS ${BUILD}/bin/kez)
    message(FATAL_ERROR "building the suite did not build the parent's kez first")
endif()

execute_process(COMMAND ${BUILD}/hook_chain/bin/hook_chain --color never
                OUTPUT_VARIABLE report RESULT_VARIABLE code)
message("${report}")
set(expected "---- hook_idle_sets_idle_ready ----\nhook-idle should always exit 0\nfound: 3\n")
string(FIND "${report}" "${expected}" at)
if(NOT code EQUAL 101 OR at EQUAL -1 OR NOT report MATCHES "hook_chain: 4 passed, 3 failed")
    message(FATAL_ERROR "the suite did not test the parent's kez (exit status ${code})")
endif()
message("the suite tested the parent's kez")
