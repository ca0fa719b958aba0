// The process tree as Linux's /proc shows it: each process's parent and whether it has ended, this
// process's children, and every process descending from it. Knows nothing of which children we
// started.
#include "process_tree_posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "process/unique_fd.hpp"

namespace process::detail {

// From /proc/PID/stat, "PID (COMMAND) STATE PPID ...", read whole in one go: the kernel builds it
// far faster than /proc/PID/status, and every process on the machine is looked at this way.
ProcStatus status_of(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return {};
    char text[512];
    const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    if (n <= 0) return {};
    text[n] = '\0';
    // The command may hold spaces and parentheses of its own; the last ')' ends it.
    const char* after_command = std::strrchr(text, ')');
    char state = 0;
    int parent = -1, group = -1, session = -1;
    unsigned long long started = 0;
    // State, parent, group, session, then fields 7 to 21, then the start time (field 22).
    if (after_command == nullptr ||
        std::sscanf(after_command + 1,
                    " %c %d %d %d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d "
                    "%llu",
                    &state, &parent, &group, &session, &started) != 5) {
        return {};
    }
    return {static_cast<pid_t>(parent), state == 'Z', static_cast<pid_t>(group),
            static_cast<pid_t>(session), started};
}

pid_t parent_of(pid_t pid) { return status_of(pid).parent; }

unsigned long long ticks_since_boot() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    static const long per_second = ::sysconf(_SC_CLK_TCK);
    return static_cast<unsigned long long>(now.tv_sec) *
               static_cast<unsigned long long>(per_second) +
           static_cast<unsigned long long>(now.tv_nsec) *
               static_cast<unsigned long long>(per_second) / 1000000000ULL;
}

namespace {

std::vector<pid_t> all_processes() {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return pids;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && pid > 0)
            pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return pids;
}

// Whether the kernel lists each thread's children in /proc (not every kernel is built to).
bool children_are_listed() {
    static const bool listed = ::access("/proc/thread-self/children", R_OK) == 0;
    return listed;
}

}  // namespace

// Reaping looks after every burst of child exits, and looking at a few children instead of every
// process on the machine keeps it cheap.
std::vector<pid_t> children_or_all_processes() {
    if (!children_are_listed()) return all_processes();
    std::vector<pid_t> pids;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return all_processes();
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        // A thread that ended meanwhile has handed its children to another one, which may have
        // been read already: such a child is found at the next look.
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/children";
        const UniqueFd list(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (list.get() < 0) continue;
        // "PID PID ... ", read whole: a number cut at the end of a read is read again next time.
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(list.get(), buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        for (const char* at = text.c_str(); *at != '\0';) {
            char* end = nullptr;
            const long pid = std::strtol(at, &end, 10);
            if (end == at) break;
            if (pid > 0) pids.push_back(static_cast<pid_t>(pid));
            at = end;
        }
    }
    ::closedir(tasks);
    return pids;
}

std::vector<TreeEntry> descendants_with_status() {
    // Without a child, nothing descends from us: a child leaves the list only when we reap it, and
    // its own children have moved to us before it can be reaped.
    if (children_are_listed() && children_or_all_processes().empty()) return {};
    const pid_t self = ::getpid();
    std::map<pid_t, ProcStatus> statuses;
    for (const pid_t pid : all_processes()) statuses[pid] = status_of(pid);
    std::vector<TreeEntry> found;
    for (const auto& [pid, status] : statuses) {
        if (status.zombie || pid == self) continue;
        TreeEntry entry{pid, status, {}};
        pid_t at = status.parent;
        for (int depth = 0; depth < 4096 && at > 1 && at != self; ++depth) {
            entry.ancestors.push_back(at);
            const auto up = statuses.find(at);
            at = up == statuses.end() ? -1 : up->second.parent;
        }
        if (at == self) found.push_back(std::move(entry));
    }
    return found;
}

std::vector<pid_t> descendants() {
    std::vector<pid_t> pids;
    for (const TreeEntry& entry : descendants_with_status()) pids.push_back(entry.pid);
    return pids;
}

}  // namespace process::detail
