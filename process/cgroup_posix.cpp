// Cgroups (v2) on Linux. Where the program may make a cgroup below its own (as root, or below a
// cgroup delegated to its user) and move a process into it, every ProcessScope gets one; elsewhere
// (no cgroup v2 mounted, cgroup v1 only, no right to write there, a kernel without cgroup.kill)
// scopes fall back to stopping and killing what they find (scope_posix.cpp).
#include "cgroup_posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process/os_error.hpp"
#include "process/process.hpp"

namespace process::detail {
namespace {

// Where the cgroup v2 hierarchy is mounted ("/sys/fs/cgroup", or "/sys/fs/cgroup/unified" on a
// hybrid system); empty when it is not.
std::string cgroup2_mount() {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        // "ID PARENT MAJ:MIN ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS"
        std::istringstream fields(line);
        std::string id, parent, device, root, mount_point, word;
        fields >> id >> parent >> device >> root >> mount_point;
        while (fields >> word && word != "-") {
        }
        if (fields >> word && word == "cgroup2") return mount_point;
    }
    return {};
}

// This process's cgroup in the v2 hierarchy ("/user.slice/..."); empty when it has none.
std::string own_cgroup() {
    std::ifstream cgroups("/proc/self/cgroup");
    for (std::string line; std::getline(cgroups, line);) {
        if (line.starts_with("0::")) return line.substr(3);
    }
    return {};
}

// Whether a process can enter `cgroup`: a child tries it and says so through a pipe (the reaper of
// inherited processes may take its exit status first).
bool can_enter(int cgroup) {
    const UniqueFd procs = procs_of(cgroup);
    int ends[2];
    if (procs.get() < 0 || ::pipe2(ends, O_CLOEXEC) != 0) return false;
    UniqueFd answer(ends[0]), tell(ends[1]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const char entered = ::write(procs.get(), "0", 1) == 1 ? 'y' : 'n';
        [[maybe_unused]] const ssize_t n = ::write(tell.get(), &entered, 1);
        ::_exit(0);
    }
    tell.reset();
    if (pid < 0) return false;
    char entered = 'n';
    while (::read(answer.get(), &entered, 1) < 0 && errno == EINTR) {
    }
    ::waitpid(pid, nullptr, 0);
    return entered == 'y';
}

struct ProgramCgroup {
    UniqueFd parent;
    UniqueFd directory;
    std::string name;
    std::string why_not;
};

constexpr std::string_view name_prefix = "process-scopes-";

// The cgroups of programs that ended without removing theirs (killed, say), with whatever they
// left running in them.
void remove_those_of_ended_programs(int parent) {
    const int fd = ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0) ::close(fd);
        return;
    }
    std::vector<std::string> ended;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (entry->d_type != DT_DIR || !name.starts_with(name_prefix)) continue;
        const long pid = std::strtol(entry->d_name + name_prefix.size(), nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            ended.emplace_back(name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : ended) {
        const UniqueFd cgroup(
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (cgroup.get() < 0) continue;
        kill_cgroup(cgroup.get());
        emptied(cgroup.get(), std::chrono::seconds(1));
        remove_cgroup(parent, name);
    }
}

ProgramCgroup make_program_cgroup() {
    ProgramCgroup made;
    const std::string mount = cgroup2_mount();
    const std::string own = own_cgroup();
    if (mount.empty() || own.empty()) {
        made.why_not = "no cgroup v2 hierarchy is mounted";
        return made;
    }
    const std::string parent_path = mount + (own == "/" ? "" : own);
    made.parent = UniqueFd(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int parent = made.parent.get();
    if (parent < 0) {
        made.why_not = parent_path + ": " + os_error_text(errno);
        return made;
    }
    remove_those_of_ended_programs(parent);
    made.name = std::string(name_prefix) + std::to_string(::getpid());
    if (::mkdirat(parent, made.name.c_str(), 0755) != 0 && errno != EEXIST) {
        made.why_not = "cannot make a cgroup in " + parent_path + ": " + os_error_text(errno);
        return made;
    }
    UniqueFd directory(
        ::openat(parent, made.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    const auto give_up = [&](std::string why) {
        directory.reset();
        ::unlinkat(parent, made.name.c_str(), AT_REMOVEDIR);
        made.why_not = std::move(why);
    };
    if (directory.get() < 0) {
        give_up(parent_path + "/" + made.name + ": " + os_error_text(errno));
        return made;
    }
    if (::faccessat(directory.get(), "cgroup.kill", W_OK, 0) != 0) {
        give_up("the kernel's cgroups have no cgroup.kill");
        return made;
    }
    // Moving a process needs write access where it comes from as well as where it goes.
    UniqueFd probe = make_cgroup(directory.get(), "probe");
    const bool enterable = probe.get() >= 0 && can_enter(probe.get());
    probe.reset();
    remove_cgroup(directory.get(), "probe");
    if (!enterable) {
        give_up("cannot move a process into a cgroup below " + parent_path);
        return made;
    }
    made.directory = std::move(directory);
    return made;
}

std::atomic<int> made_directory{-1};

ProgramCgroup& program() {
    // Never destroyed: an interrupt may kill the program's children while it exits.
    static ProgramCgroup& made = []() -> ProgramCgroup& {
        auto& cgroup = *new ProgramCgroup(make_program_cgroup());
        made_directory = cgroup.directory.get();
        return cgroup;
    }();
    return made;
}

}  // namespace

int program_cgroup() { return program().directory.get(); }

int program_cgroup_if_made() { return made_directory; }

void remove_program_cgroup() noexcept {
    if (made_directory < 0) return;
    ProgramCgroup& made = program();
    kill_cgroup(made.directory.get());
    emptied(made.directory.get(), std::chrono::seconds(2));
    remove_cgroup(made.parent.get(), made.name);
}

UniqueFd make_cgroup(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0) return UniqueFd();
    return UniqueFd(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
}

UniqueFd procs_of(int cgroup) {
    return UniqueFd(::openat(cgroup, "cgroup.procs", O_WRONLY | O_CLOEXEC));
}

void kill_cgroup(int cgroup) noexcept {
    const UniqueFd kill(::openat(cgroup, "cgroup.kill", O_WRONLY | O_CLOEXEC));
    if (kill.get() < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(kill.get(), "1", 1);
}

bool emptied(int cgroup, std::chrono::milliseconds limit) noexcept {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const UniqueFd events(::openat(cgroup, "cgroup.events", O_RDONLY | O_CLOEXEC));
        char text[256] = {};
        const ssize_t n = events.get() < 0 ? -1 : ::read(events.get(), text, sizeof text - 1);
        if (n <= 0 || std::strstr(text, "populated 0") != nullptr) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void remove_cgroup(int parent, const std::string& name) noexcept {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    if (DIR* dir = ::fdopendir(fd)) {
        // Only cgroups are directories in a cgroup; its files go with it.
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_type == DT_DIR && entry->d_name[0] != '.') {
                remove_cgroup(::dirfd(dir), entry->d_name);
            }
        }
        ::closedir(dir);
    } else {
        ::close(fd);
    }
    // A process that has just been killed may hold it for a moment.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno != EBUSY) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace process::detail

namespace process {

std::string why_no_cgroups() { return detail::program().why_not; }

}  // namespace process
