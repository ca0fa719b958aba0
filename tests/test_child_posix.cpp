#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_child.hpp"

namespace test_child {
namespace {

// Takes CAP_SYS_PTRACE out of the capabilities in effect, in this process only. It stays permitted:
// a tracer must hold every capability its tracee holds.
void drop_trace_capability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    data[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective &= ~CAP_TO_MASK(CAP_SYS_PTRACE);
    ::syscall(SYS_capset, &header, data);
}

}  // namespace

std::string variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? value : "";
}

void spawn_self(const std::vector<std::string>& steps) {
    std::fflush(nullptr);
    if (::fork() != 0) return;
    // As a shell starts a background job: its input from /dev/null.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    // Fills the program name's place, which main skips; without it the first step would be lost.
    std::vector<char*> argv{const_cast<char*>("test_child")};
    for (const std::string& step : steps) argv.push_back(const_cast<char*>(step.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(91);
}

void exit_with(long long code) { std::exit(static_cast<int>(code)); }

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string outcome(bool done) { return done ? "ok" : std::strerror(errno); }

void append_a_beat(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, ".", 1);
    ::close(fd);
}

void pause_ms(long ms) {
    const timespec pause{0, ms * 1'000'000};
    ::nanosleep(&pause, nullptr);
}

// Appends a byte to `path` every 5 ms, forever; with `forking`, forks and exits at every beat, so
// that the process alive is never the one last seen.
[[noreturn]] void beat_forever(const std::string& path, bool forking) {
    for (;;) {
        append_a_beat(path);
        pause_ms(forking ? 1 : 5);
        if (forking && ::fork() > 0) ::_exit(0);
    }
}

}  // namespace

bool platform_step(const std::string& step, const std::function<std::string()>& next) {
    if (step == "write") {
        // Creates (or truncates) the file and writes to it.
        const std::string path = next();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool written = fd >= 0 && ::write(fd, "x", 1) == 1;
        say("write " + path + ": " + outcome(written));
        if (fd >= 0) ::close(fd);
    } else if (step == "signal-parent") {
        const int signal = std::atoi(next().c_str());
        say("signal-parent: " + outcome(::kill(::getppid(), signal) == 0));
    } else if (step == "trace-parent") {
        const pid_t parent = ::getppid();
        // Root may trace anyone: without CAP_SYS_PTRACE it is held to what a user may.
        drop_trace_capability();
        // Seized, not attached: the parent is not stopped, and our exit lets it go again.
        const bool attached = ::ptrace(PTRACE_SEIZE, parent, nullptr, nullptr) == 0;
        say("trace-parent: " + outcome(attached));
    } else if (step == "open-tty") {
        const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
        say("open-tty: " + outcome(fd >= 0));
    } else if (step == "stop-self") {
        ::raise(SIGSTOP);
        say("continued");
    } else if (step == "beat") {
        beat_forever(next(), false);
    } else if (step == "fork-forever") {
        beat_forever(next(), true);
    } else if (step == "fds") {
        DIR* dir = ::opendir("/proc/self/fd");
        if (dir == nullptr) std::exit(2);
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != own) std::printf("%d\n", fd);
        }
        ::closedir(dir);
        std::fflush(stdout);
    } else {
        return false;
    }
    return true;
}

}  // namespace test_child

int main(int argc, char** argv) { return test_child::run({argv + 1, argv + argc}); }
