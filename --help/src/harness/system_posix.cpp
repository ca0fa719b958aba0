/*
 * Implements the harness's system queries with POSIX and GNU calls. Each function stands alone,
 * and a failed name lookup gives an empty string.
 */
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "harness/system.hpp"

namespace harness {

void name_current_thread(const std::string& name) {
    // Linux allows 16 bytes with the terminating null and rejects longer names outright, so the
    // name is cut first.
    constexpr std::size_t max_thread_name = 15;
    pthread_setname_np(pthread_self(), name.substr(0, max_thread_name).c_str());
}

std::string current_thread_name() {
    char buffer[32] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
    return buffer;
}

std::tm utc_calendar_time(std::time_t seconds) {
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return utc;
}

void use_binary_standard_streams() {}

std::string host_name() {
    // Zero-filled and passed one byte short, so a truncated name still ends in a null.
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
    return buffer;
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Prefers the affinity mask: a process pinned to 4 of 16 processors gets 4.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    // hardware_concurrency may return 0 when it cannot tell.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace harness
