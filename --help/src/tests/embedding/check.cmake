# cmake -DSOURCE=<suite source> -DBUILD=<scratch build dir> -DGENERATOR=<generator>
#       -DCOMPILER=<c++ compiler> -P check.cmake
# The embedding snippets of docs/embedding.md, tried as a kez repository uses them:
#  - tests/embedding/CMakeLists.txt holds the add_subdirectory snippet word for word; it is built
#    with the suite in third_party/hook_chain, asking for the suite target alone, and the suite must
#    have built the parent's kez first, report that kez's failing hook-idle (the bundled kez would
#    pass every case) and name a file that exists from the parent's tree;
#  - the same snippet naming a library instead of an executable is refused, saying so;
#  - the FetchContent example, configured as it stands (FetchContent takes this source instead of
#    fetching) and its suite programs built, registers the cases with the parent's CTest.
function(embedding_doc_block marker out)
    file(READ ${SOURCE}/docs/embedding.md doc)
    string(FIND "${doc}" "<!-- embedding: ${marker}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "docs/embedding.md has no '${marker}' embedding snippet")
    endif()
    string(SUBSTRING "${doc}" ${at} -1 rest)
    string(REGEX MATCH "```cmake\n([^`]*)```" block "${rest}")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

function(configure_parent dir result_var output_var)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}-build -G ${GENERATOR}
                -DCMAKE_CXX_COMPILER=${COMPILER} ${ARGN}
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(${result_var} ${code} PARENT_SCOPE)
    set(${output_var} "${out}" PARENT_SCOPE)
endfunction()

# The parents' builds are kept between runs (they take minutes); the rest starts afresh.
file(REMOVE_RECURSE ${BUILD}/parent ${BUILD}/library-parent ${BUILD}/library-parent-build
     ${BUILD}/fetch-parent)
embedding_doc_block("add_subdirectory" snippet)
file(READ ${SOURCE}/tests/embedding/CMakeLists.txt parent_text)
string(FIND "${parent_text}" "${snippet}" at)
if(snippet STREQUAL "" OR at EQUAL -1)
    message(FATAL_ERROR "tests/embedding/CMakeLists.txt does not hold the snippet of docs/embedding.md:\n${snippet}")
endif()

# The parent, with the suite in its tree where the snippet expects it.
set(parent ${BUILD}/parent)
file(MAKE_DIRECTORY ${parent}/third_party)
file(COPY ${SOURCE}/tests/embedding/CMakeLists.txt ${SOURCE}/tests/embedding/kez.cpp
     DESTINATION ${parent})
file(CREATE_LINK ${SOURCE} ${parent}/third_party/hook_chain SYMBOLIC)
configure_parent(${parent} code out)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "configuring the parent project failed:\n${out}")
endif()
file(REMOVE ${parent}-build/bin/kez)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${parent}-build -j2 --target hook_chain
                RESULT_VARIABLE code)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "building the suite in the parent project failed")
endif()
if(NOT EXISTS ${parent}-build/bin/kez)
    message(FATAL_ERROR "building the suite did not build the parent's kez first")
endif()

execute_process(COMMAND ${parent}-build/third_party/hook_chain/bin/hook_chain --color never
                OUTPUT_VARIABLE report RESULT_VARIABLE code)
message("${report}")
set(expected "---- hook_idle_sets_idle_ready ----\nhook-idle should always exit 0\nfound: 3\n")
string(FIND "${report}" "${expected}" at)
if(NOT code EQUAL 101 OR at EQUAL -1 OR NOT report MATCHES "hook_chain: 4 passed, 3 failed")
    message(FATAL_ERROR "the suite did not test the parent's kez (exit status ${code})")
endif()
if(NOT report MATCHES "\n  --> ([^\n]*):[0-9]+\n")
    message(FATAL_ERROR "the report names no check's place")
endif()
set(place "${CMAKE_MATCH_1}")
if(NOT place MATCHES "^third_party/hook_chain/hook_chain/[a-z_]+\\.cpp$"
   OR NOT EXISTS ${parent}/${place})
    message(FATAL_ERROR "the report names '${place}', not a file from the parent's tree")
endif()
message("the suite tested the parent's kez and named ${place}")

# A library as the kez target is refused with a plain reason.
set(library_parent ${BUILD}/library-parent)
file(MAKE_DIRECTORY ${library_parent}/third_party)
file(CREATE_LINK ${SOURCE} ${library_parent}/third_party/hook_chain SYMBOLIC)
file(WRITE ${library_parent}/kez.cpp "")
file(WRITE ${library_parent}/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.25)\nproject(kez_library LANGUAGES CXX)\n"
     "add_library(kez STATIC kez.cpp)\n${snippet}")
configure_parent(${library_parent} code out)
if(code EQUAL 0 OR NOT out MATCHES "HOOK_CHAIN_KEZ_TARGET is 'kez', a static_library target; it must")
    message(FATAL_ERROR "a library as the kez target was not refused plainly:\n${out}")
endif()
message("a library as the kez target is refused")

# The FetchContent example as docs/embedding.md shows it.
embedding_doc_block("FetchContent" fetch_example)
set(fetch_parent ${BUILD}/fetch-parent)
file(WRITE ${fetch_parent}/CMakeLists.txt "${fetch_example}")
file(WRITE ${fetch_parent}/src/main.cpp "int main() { return 0; }\n")
configure_parent(${fetch_parent} code out -DFETCHCONTENT_SOURCE_DIR_HOOK_CHAIN=${SOURCE})
if(NOT code EQUAL 0)
    message(FATAL_ERROR "the FetchContent example of docs/embedding.md does not configure:\n${out}")
endif()
# The cases are registered from each program's own listing, written when the program is built.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${fetch_parent}-build -j2 --target hook_chain
                        kez_contract
                RESULT_VARIABLE code)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "building the suite programs of the FetchContent example failed")
endif()
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${fetch_parent}-build -N
                OUTPUT_VARIABLE tests)
if(NOT tests MATCHES "hook_chain\\.hook_idle_sets_idle_ready" OR NOT tests MATCHES "kez_contract\\.")
    message(FATAL_ERROR "the FetchContent example does not register the cases with ctest:\n${tests}")
endif()
message("the FetchContent example of docs/embedding.md registers the cases")
