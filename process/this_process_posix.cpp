#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "process/this_process.hpp"

namespace process {

std::int64_t current_process_id() { return ::getpid(); }

std::string current_executable_path() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) throw std::system_error(errno, std::generic_category(), "/proc/self/exe");
        // A result that fills the buffer may have been cut: try again with more room.
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// A process that is not dumpable can be traced, and its /proc files read, only with CAP_SYS_PTRACE.
void refuse_tracing() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace process
