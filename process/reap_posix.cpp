// Waiting for a child on POSIX and reaping it, which is also when it leaves the registry of
// children: until then its pid, and so its process group, cannot go to a stranger.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

#include "cgroup_posix.hpp"
#include "child_state_posix.hpp"
#include "children_posix.hpp"
#include "process/os_error.hpp"
#include "process/process.hpp"

namespace process {
namespace {

// True once the child has exited; it is left unreaped, so its pid stays its own.
bool child_has_exited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Waits for the child's exit and reaps it, taking it out of the registry. A child that stops
// instead is killed (see kill_stopped). Throws WaitError.
ExitStatus reap(Child::State& child) {
    const pid_t pid = child.pid;
    // Wait for the exit without reaping, so the pid stays ours while it leaves the registry.
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT) != 0) {
            if (errno != EINTR) throw WaitError(os_error_text(errno));
            continue;
        }
        if (info.si_code != CLD_STOPPED) break;
        detail::kill_stopped(child, info.si_status);
        // The stop is reported once; wait for the exit the kill brings.
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG);
    }
    int status = 0;
    {
        // Reaped under the lock, so the reaper of inherited children never sees it unregistered.
        detail::Registry& r = detail::registry();
        std::lock_guard lock(r.mutex);
        r.remember_reaped(pid, r.children[pid]);
        r.children.erase(pid);
        for (;;) {
            if (::waitpid(pid, &status, 0) == pid) break;
            if (errno != EINTR) throw WaitError(os_error_text(errno));
        }
    }
    // A run's cgroup goes with it, unless it left something running there for its scope to end:
    // a scope may see thousands of runs.
    if (child.cgroup.get() >= 0 && detail::emptied(child.cgroup.get(), std::chrono::seconds(0))) {
        ::unlinkat(child.scope_cgroup.get(), child.cgroup_name.c_str(), AT_REMOVEDIR);
    }
    ExitStatus exit;
    if (WIFEXITED(status)) exit = {static_cast<ExitCode>(WEXITSTATUS(status)), 0};
    if (WIFSIGNALED(status)) exit = {-1, WTERMSIG(status)};
    exit.stopped_by = child.stopped_by;
    return exit;
}

}  // namespace

namespace detail {

int stop_signal(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid || info.si_code != CLD_STOPPED) {
        return 0;
    }
    return info.si_status;
}

void kill_stopped(Child::State& child, int signal) {
    child.stopped_by = signal;
    ::kill(-child.pid, SIGKILL);
    if (child.cgroup.get() >= 0) kill_cgroup(child.cgroup.get());
}

}  // namespace detail

Child::State::~State() {
    if (pid <= 0 || reaped) return;
    ::kill(-pid, SIGKILL);
    try {
        reap(*this);
    } catch (const WaitError&) {
        // Nothing left to reap: the registry has already let it go.
    }
}

ExitStatus Child::wait() {
    const ExitStatus status = reap(*state_);
    state_->reaped = true;
    return status;
}

bool Child::has_exited() const { return child_has_exited(state_->pid); }

std::string signal_name(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    if (abbreviation == nullptr) return "signal " + std::to_string(signal);
    return std::string("SIG") + abbreviation;
}

}  // namespace process
