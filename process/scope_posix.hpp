// What starting a child needs from its ProcessScope on POSIX (see process.hpp).
#pragma once

#include <sys/types.h>

#include <string>

#include "process/process.hpp"
#include "process/unique_fd.hpp"

namespace process::detail {

// The child's own cgroup in its scope's, and the file through which it enters it; neither where
// scopes have no cgroups.
struct ScopedStart {
    UniqueFd cgroup;
    UniqueFd procs;
    UniqueFd scope_cgroup;  // where `cgroup` is, as `name`
    std::string name;
};
ScopedStart prepare_start(ProcessScope& scope);

// The child `pid` now belongs to `scope`.
void add_to_scope(ProcessScope& scope, pid_t pid);

}  // namespace process::detail
