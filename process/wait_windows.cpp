// Waiting for a child on Windows, which is also when its job leaves the registry of children, and
// stopping every child for an interrupted run.
#include <windows.h>

#include <csignal>
#include <mutex>
#include <string>

#include "child_state_windows.hpp"
#include "children_windows.hpp"
#include "output_reader.hpp"
#include "process/process.hpp"
#include "process/windows_text.hpp"

namespace process {

using detail::registry;
using detail::stopped_exit_code;

Child::State::~State() {
    if (job && process) {
        TerminateJobObject(job.get(), stopped_exit_code);
        TerminateProcess(process.get(), stopped_exit_code);  // when it never joined the job
        WaitForSingleObject(process.get(), INFINITE);
    }
    forget_job();
}

void Child::State::forget_job() {
    if (!job) return;
    std::lock_guard lock(registry().mutex);
    registry().jobs.erase(job.get());
    job.reset();
}

ExitStatus Child::wait() {
    if (WaitForSingleObject(state_->process.get(), INFINITE) != WAIT_OBJECT_0) {
        throw WaitError(windows_error_text(GetLastError()));
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(state_->process.get(), &code)) {
        throw WaitError(windows_error_text(GetLastError()));
    }
    state_->forget_job();
    // All 32 bits, signed: an access violation (0xC0000005) is a negative code. Windows has no
    // signals; a crashed child has an exit code like any other.
    return {static_cast<ExitCode>(code), 0};
}

bool Child::has_exited() const {
    return WaitForSingleObject(state_->process.get(), 0) == WAIT_OBJECT_0;
}

void stop_all_children() {
    std::lock_guard lock(registry().mutex);
    registry().stopping = true;
    for (const HANDLE job : registry().jobs) TerminateJobObject(job, stopped_exit_code);
}

namespace detail {

bool stopping_all_children() {
    std::lock_guard lock(registry().mutex);
    return registry().stopping;
}

}  // namespace detail

std::string signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGSEGV:
            return "SIGSEGV";
        case SIGTERM:
            return "SIGTERM";
        case SIGBREAK:
            return "SIGBREAK";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace process
