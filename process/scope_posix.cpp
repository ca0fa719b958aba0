// Ending what a scope's children left behind, on POSIX: through the scope's cgroup where there is
// one, else by stopping and killing what the process tree shows until nothing is left.
#include "scope_posix.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "cgroup_posix.hpp"
#include "children_posix.hpp"
#include "descendants_posix.hpp"
#include "process_tree_posix.hpp"

namespace process {

struct ProcessScope::State {
    bool cgroups_allowed = true;
    std::mutex mutex;
    UniqueFd cgroup;   // made for the first child, removed by end()
    std::string name;  // its name in the program's cgroup
    std::size_t runs = 0;
    // The scope's children, each the leader of its session and process group.
    std::vector<pid_t> children;
};

namespace {

// How long end() goes on stopping a scope's processes without cgroups, and waits for a cgroup's.
constexpr std::chrono::seconds keep_ending_for{2};

bool in(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// The live descendants that belong to a scope whose children are `children`: in one of their
// sessions or groups, below one of them, or inherited by this process with their scope unknown.
std::vector<detail::TreeEntry> left_by(const std::vector<pid_t>& children) {
    const std::vector<detail::TreeEntry> tree = detail::descendants_with_status();
    std::vector<detail::TreeEntry> found;
    const pid_t self = ::getpid();
    std::lock_guard lock(detail::registry().mutex);
    for (const detail::TreeEntry& entry : tree) {
        const detail::ProcStatus& s = entry.status;
        const bool ours = in(children, s.session) || in(children, s.group) ||
                          in(children, entry.pid) ||
                          std::any_of(entry.ancestors.begin(), entry.ancestors.end(),
                                      [&](pid_t up) { return in(children, up); });
        const bool inherited =
            s.parent == self && !detail::belongs_to_a_running_child(entry.pid, s);
        if (ours || inherited) found.push_back(entry);
    }
    return found;
}

// Signals the process group of each child not yet reaped: its pid, and so its group's id, is
// still ours. (A reaped child's group is reached through the members the look finds: pids come
// round again within seconds on a busy machine.)
void signal_groups(const std::vector<pid_t>& children, int signal) {
    std::lock_guard lock(detail::registry().mutex);
    for (const pid_t child : children) {
        if (detail::registry().children.count(child) != 0) ::kill(-child, signal);
    }
}

// Stops or kills each of `left` and its process group: a process that left the children's groups
// and forks on in a group of its own is ended at once with every process it forked. The group is
// that of a live descendant, so it holds only descendants too.
void signal_left(const std::vector<detail::TreeEntry>& left, int signal) {
    for (const detail::TreeEntry& entry : left) {
        ::kill(entry.pid, signal);
        if (entry.status.group > 1) ::kill(-entry.status.group, signal);
    }
}

void stop_and_kill(const std::vector<pid_t>& children) {
    const auto until = std::chrono::steady_clock::now() + keep_ending_for;
    for (bool first = true;; first = false) {
        // A group is stopped and killed at once, whatever forks in it; what left the groups is
        // found one by one, and stopped first so that none of it forks again while the rest is
        // killed.
        signal_groups(children, SIGSTOP);
        // Again and again: each look is quick, and a forking process is ours to stop only during
        // the moment between being handed to us and forking again.
        detail::stop_inherited_again_and_again();
        const std::vector<detail::TreeEntry> left = left_by(children);
        if (left.empty() && !first) return;
        signal_left(left, SIGSTOP);
        signal_groups(children, SIGKILL);
        signal_left(left, SIGKILL);
        detail::reap_inherited();
        if (std::chrono::steady_clock::now() >= until) return;
    }
}

}  // namespace

ProcessScope::ProcessScope(Cgroups cgroups) : state_(std::make_unique<State>()) {
    state_->cgroups_allowed = cgroups == Cgroups::where_possible;
}

ProcessScope::~ProcessScope() { end(); }

bool ProcessScope::uses_cgroups() const {
    std::lock_guard lock(state_->mutex);
    return state_->cgroup.get() >= 0;
}

void ProcessScope::end() noexcept {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.cgroup.get() >= 0) {
        detail::kill_cgroup(s.cgroup.get());
        detail::emptied(s.cgroup.get(), keep_ending_for);
        s.cgroup.reset();
        detail::remove_cgroup(detail::program_cgroup(), s.name);
        detail::reap_inherited();
    } else if (!s.children.empty()) {
        stop_and_kill(s.children);
    }
    s.children.clear();
    s.runs = 0;
}

namespace detail {

ScopedStart prepare_start(ProcessScope& scope) {
    ProcessScope::State& s = scope.platform_state();
    std::lock_guard lock(s.mutex);
    ScopedStart start;
    if (!s.cgroups_allowed) return start;
    const int program = program_cgroup();
    if (program < 0) return start;
    if (s.cgroup.get() < 0) {
        static std::atomic<unsigned long> scopes{0};
        s.name = "scope-" + std::to_string(++scopes);
        s.cgroup = make_cgroup(program, s.name);
        if (s.cgroup.get() < 0) return start;
    }
    start.name = "run-" + std::to_string(++s.runs);
    start.cgroup = make_cgroup(s.cgroup.get(), start.name);
    if (start.cgroup.get() < 0) return start;
    start.procs = procs_of(start.cgroup.get());
    start.scope_cgroup = UniqueFd(::fcntl(s.cgroup.get(), F_DUPFD_CLOEXEC, 3));
    return start;
}

void add_to_scope(ProcessScope& scope, pid_t pid) {
    std::lock_guard lock(scope.platform_state().mutex);
    scope.platform_state().children.push_back(pid);
}

}  // namespace detail
}  // namespace process
