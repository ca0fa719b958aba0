// The children this process started and has not reaped yet, on POSIX: starting registers a child,
// reaping lets it go, and an interrupt stops every one of them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace process::detail {

// Every child that has not been reaped yet, by pid (which is also its process group id: a pid is
// never reused before its owner is reaped, so signalling one of these never hits a stranger).
struct Registry {
    std::mutex mutex;
    // Each with the thread that started it.
    std::map<pid_t, std::thread::id> children;
    // Children reaped lately, so a signal one sent just before it ended is still known as theirs.
    std::deque<std::pair<pid_t, std::thread::id>> reaped;
    std::chrono::steady_clock::time_point last_reaped{};
    bool stopping = false;

    static constexpr std::size_t reaped_remembered = 256;

    // With the mutex held.
    void remember_reaped(pid_t pid, std::thread::id started_by) {
        reaped.emplace_back(pid, started_by);
        if (reaped.size() > reaped_remembered) reaped.pop_front();
        last_reaped = std::chrono::steady_clock::now();
    }
};

// Never destroyed: the thread that watches for interrupts is detached and may still be stopping
// children while the program exits.
inline Registry& registry() {
    static Registry& instance = *new Registry;
    return instance;
}

}  // namespace process::detail
