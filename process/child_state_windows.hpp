// What a Child holds on Windows, shared by the files that start it, talk to it through its pipes
// and wait for it.
#pragma once

#include "handle_windows.hpp"
#include "process/process.hpp"

namespace process {

struct Child::State {
    detail::Handle process, job;
    detail::Handle stdin_pipe, stdout_pipe, stderr_pipe;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // A child dropped without wait() is stopped with everything it started, and waited for.
    ~State();
    // Once the child is waited for, an interrupt has nothing of it left to stop.
    void forget_job();
};

}  // namespace process
