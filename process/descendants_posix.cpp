// Which processes descend from this one and who started them, reaping what comes to us when a
// child's parent ends, and stopping every descendant for an interrupted run.
#include "descendants_posix.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cgroup_posix.hpp"
#include "children_posix.hpp"
#include "output_reader.hpp"
#include "process/process.hpp"
#include "process_tree_posix.hpp"

namespace process {

void stop_all_children() {
    {
        std::lock_guard lock(detail::registry().mutex);
        detail::registry().stopping = true;
    }
    detail::kill_all_descendants();
    detail::remove_program_cgroup();
}

namespace detail {

bool stopping_all_children() {
    std::lock_guard lock(registry().mutex);
    return registry().stopping;
}

Descent descent_of(pid_t pid, unsigned long long received) {
    if (pid <= 0) return {};
    const pid_t self = ::getpid();
    // Pids are few (32768 on many systems) and come round again within seconds on a busy machine:
    // a process that took the sender's pid after it ended is no sender.
    const bool reused = status_of(pid).started > received;
    // Up the chain of parents to a child we started (or to us: an inherited process).
    if (!reused) {
        std::lock_guard lock(registry().mutex);
        const Registry& r = registry();
        pid_t at = pid;
        for (int depth = 0; depth < 4096 && at > 1; ++depth) {
            if (const auto child = r.children.find(at); child != r.children.end()) {
                return {true, child->second};
            }
            for (const auto& [reaped, thread] : r.reaped) {
                if (reaped == at) return {true, thread};
            }
            if (at == self) return {depth > 0, std::thread::id()};
            at = parent_of(at);
        }
        // The chain ends at init (or pid 0, the kernel): a stranger's.
        if (at >= 0) return {};
    }
    // The chain broke: the sender, or one of its parents, ended and was reaped (a helper that
    // signals and exits) before it could be followed. While a process of ours runs, or lately
    // ran, it may well have been one of them, so it is taken as theirs; with none for a while it
    // cannot have been. Our own children (started or inherited) are listed quickly: this runs for
    // every such signal, and signals waiting behind a slow look may come from runs that have
    // ended meanwhile.
    constexpr std::chrono::seconds lately{5};
    const bool any_running = !children_or_all_processes().empty();
    std::lock_guard lock(registry().mutex);
    const Registry& r = registry();
    const bool ran_lately = std::chrono::steady_clock::now() - r.last_reaped < lately;
    return {any_running || ran_lately || !r.children.empty(), std::thread::id()};
}

void reap_inherited() {
    // Listed before taking the lock, which every spawn holds: this runs after every burst of child
    // exits, and spawns in other threads should not wait for it. A child listed here and spawned
    // just now is registered by the time the lock is ours.
    const std::vector<pid_t> children = children_or_all_processes();
    std::lock_guard lock(registry().mutex);
    const pid_t self = ::getpid();
    for (const pid_t pid : children) {
        if (registry().children.count(pid) != 0) continue;
        const ProcStatus status = status_of(pid);
        // Not ours to wait for: reap it once it has ended. Remembered as reaped, since a signal it
        // sent just before it ended may still be waiting to be told apart from an interrupt.
        if (status.parent == self && status.zombie && ::waitpid(pid, nullptr, WNOHANG) == pid) {
            registry().remember_reaped(pid, std::thread::id());
        }
    }
}

bool belongs_to_a_running_child(pid_t pid, const ProcStatus& status) {
    const auto& running = registry().children;
    return running.count(pid) != 0 || running.count(status.group) != 0 ||
           running.count(status.session) != 0;
}

namespace {

void stop_inherited_once() {
    const pid_t self = ::getpid();
    const std::vector<pid_t> children = children_or_all_processes();
    std::lock_guard lock(registry().mutex);
    for (const pid_t pid : children) {
        const ProcStatus status = status_of(pid);
        if (status.parent != self || status.zombie) continue;
        if (belongs_to_a_running_child(pid, status)) continue;
        ::kill(pid, SIGSTOP);
        if (status.group > 1) ::kill(-status.group, SIGSTOP);
    }
}

}  // namespace

void stop_inherited_again_and_again() {
    // A forking process is ours to stop only in the moment between being handed to us and forking
    // again.
    constexpr int looks = 20;
    for (int look = 0; look < looks; ++look) stop_inherited_once();
}

void kill_holders_of(int fd) {
    struct stat pipe {};
    if (::fstat(fd, &pipe) != 0) return;
    const std::string wanted = "pipe:[" + std::to_string(pipe.st_ino) + "]";
    for (const pid_t pid : descendants()) {
        const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (fds == nullptr) continue;
        bool holds = false;
        while (const dirent* entry = ::readdir(fds)) {
            char target[64] = {};
            const std::string link = fd_dir + "/" + entry->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && wanted == std::string(target, static_cast<std::size_t>(n))) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        if (holds) ::kill(pid, SIGKILL);
    }
}

void kill_all_descendants() {
    if (program_cgroup_if_made() >= 0) kill_cgroup(program_cgroup_if_made());
    {
        std::lock_guard lock(registry().mutex);
        for (const auto& [pid, thread] : registry().children) ::kill(-pid, SIGKILL);
    }
    // What left the children's groups (setsid, setpgid). Killed parents first would let their
    // children move up to us between two looks, so look again until nothing is left.
    for (int round = 0; round < 10; ++round) {
        stop_inherited_again_and_again();
        const std::vector<pid_t> left = descendants();
        bool any_alive = false;
        // Stopped first, so none of them forks again while the others are killed.
        for (const pid_t pid : left) ::kill(pid, SIGSTOP);
        for (const pid_t pid : left) {
            if (::kill(pid, SIGKILL) == 0) any_alive = true;
        }
        reap_inherited();
        if (!any_alive) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace detail

}  // namespace process
