#include <sys/prctl.h>
#include <unistd.h>

#include "process/this_process.hpp"

namespace process {

std::int64_t current_process_id() { return ::getpid(); }

// A process that is not dumpable can be traced, and its /proc files read, only with CAP_SYS_PTRACE.
void refuse_tracing() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace process
