// Waiting for a child on POSIX and reaping it, which is also when it leaves the registry of
// children: until then its pid, and so its process group, cannot go to a stranger.
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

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

// Waits for the child's exit and reaps it, taking it out of the registry. Throws WaitError.
ExitStatus reap(pid_t pid) {
    // Wait for the exit without reaping, so the pid stays ours while it leaves the registry.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) throw WaitError(os_error_text(errno));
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
    if (WIFEXITED(status)) return {static_cast<ExitCode>(WEXITSTATUS(status)), 0};
    if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
    return {-1, 0};
}

}  // namespace

Child::State::~State() {
    if (pid <= 0 || reaped) return;
    ::kill(-pid, SIGKILL);
    try {
        reap(pid);
    } catch (const WaitError&) {
        // Nothing left to reap: the registry has already let it go.
    }
}

ExitStatus Child::wait() {
    const ExitStatus status = reap(state_->pid);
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
