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
    UniqueFd stdin_fd, stdout_fd, stderr_fd;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // A child dropped without wait() would stay registered and unreaped, its pid and group still
    // taken for ours: it and its group are killed, and it is reaped.
    ~State();
};

}  // namespace process
