// What a Child holds on POSIX, shared by the files that start it, talk to it through its pipes
// and reap it.
#pragma once

#include <sys/types.h>

#include <string>

#include "process/process.hpp"
#include "process/unique_fd.hpp"

namespace process {

struct Child::State {
    std::string program;
    pid_t pid = -1;
    bool reaped = false;
    int stopped_by = 0;  // the signal that stopped it, once that was noticed and it was killed
    UniqueFd stdin_fd, stdout_fd, stderr_fd;
    // Its own cgroup, named `cgroup_name` in its scope's; none without a scope or cgroups.
    UniqueFd cgroup, scope_cgroup;
    std::string cgroup_name;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // A child dropped without wait() would stay registered and unreaped, its pid and group still
    // taken for ours: it and its group are killed, and it is reaped.
    ~State();
};

namespace detail {

// The signal that stopped `pid`, a child not yet reaped, or 0 while it runs or once it ended.
int stop_signal(pid_t pid);
// A child that stopped (by `signal`) is noted as such and killed with its group and cgroup: it
// would hold its outputs open and never end.
void kill_stopped(Child::State& child, int signal);

}  // namespace detail

}  // namespace process
