/*
 * The POSIX side of the test child: main passes its arguments, without the program name, to run,
 * which calls back here for what depends on the system. Both spawn_self and the fds step go
 * through /proc/self, so they need a mounted /proc.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "test_child.hpp"

namespace test_child {

std::string variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? value : "";
}

void spawn_self(const std::vector<std::string>& steps) {
    std::fflush(nullptr);
    // The parent returns without waiting, so the child may outlive it.
    if (::fork() != 0) return;
    // As a shell starts a background job: its input from /dev/null.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    std::vector<char*> argv{const_cast<char*>("test_child")};
    for (const std::string& step : steps) argv.push_back(const_cast<char*>(step.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(91);
}

// A waiting parent sees only the low eight bits of the status: 256 arrives as 0.
void exit_with(long long code) { std::exit(static_cast<int>(code)); }

bool platform_step(const std::string& step, const std::function<std::string()>&) {
    if (step != "fds") return false;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) std::exit(2);
    // Reading the directory takes a descriptor of its own, which must not be listed.
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != own) std::printf("%d\n", fd);
    }
    ::closedir(dir);
    std::fflush(stdout);
    return true;
}

}  // namespace test_child

int main(int argc, char** argv) { return test_child::run({argv + 1, argv + argc}); }
