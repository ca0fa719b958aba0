/*
 * Reads the calling process's id through POSIX getpid, widened to 64 bits.
 */
#include <unistd.h>

#include "process/this_process.hpp"

namespace process {

std::int64_t current_process_id() { return ::getpid(); }

}  // namespace process
