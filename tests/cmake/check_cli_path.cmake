# cmake -DCLI_PATH=... -P check_cli_path.cmake: runs the configure-time check on one path.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/CheckCliPath.cmake)
hook_chain_check_cli_path("${CLI_PATH}")
message(STATUS "CLI_PATH accepted")
