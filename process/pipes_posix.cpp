// A child's pipes on POSIX: writing its input, and poll to read both outputs at once.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>

#include "cgroup_posix.hpp"
#include "child_state_posix.hpp"
#include "descendants_posix.hpp"
#include "output_reader.hpp"
#include "process/os_error.hpp"
#include "process/process.hpp"
#include "process/unique_fd.hpp"

namespace process {

std::size_t Child::write_input(std::string_view input) {
    State& s = *state_;
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(s.stdin_fd.get(), input.data() + written, input.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) {
            // The child chose not to read (all of) its input; what it did is for the caller to
            // judge from its outputs and exit status.
            s.stdin_fd.reset();
            return written;
        }
        const std::string reason = n == 0 ? "failed to write whole buffer" : os_error_text(errno);
        s.stdin_fd.reset();
        s.stdout_fd.reset();
        s.stderr_fd.reset();
        throw PipeError(reason);
    }
    return written;
}

void Child::close_input() { state_->stdin_fd.reset(); }

namespace detail {

// The outputs' descriptors stay in the child's state; an output that ended is closed there.
struct OutputReader::Pipes {
    Child::State& child;
    OutputSink (&sinks)[2];
};

OutputReader::OutputReader(Child::State& child, OutputSink (&sinks)[2])
    : pipes_(new Pipes{child, sinks}) {}

OutputReader::~OutputReader() = default;

bool OutputReader::any_open() const {
    return pipes_->child.stdout_fd.get() >= 0 || pipes_->child.stderr_fd.get() >= 0;
}

void OutputReader::read_some(bool watch_exit, std::optional<Deadline> until) {
    // How often to look whether the child has exited, only while a limit waits for the exit.
    constexpr std::chrono::milliseconds exit_check_interval{10};
    // How often to look whether the child has stopped: a stopped child writes nothing and never
    // closes its outputs.
    constexpr std::chrono::milliseconds stop_check_interval{100};
    int timeout_ms = static_cast<int>(stop_check_interval.count());
    if (until) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
        timeout_ms = static_cast<int>(
            std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, timeout_ms));
    } else if (watch_exit) {
        timeout_ms = static_cast<int>(exit_check_interval.count());
    }
    UniqueFd* owners[2] = {&pipes_->child.stdout_fd, &pipes_->child.stderr_fd};
    // poll ignores negative descriptors: an output that ended is -1.
    pollfd fds[2] = {{owners[0]->get(), POLLIN, 0}, {owners[1]->get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0) {
        if (errno == EINTR) return;
        throw PipeError(os_error_text(errno));
    }
    if (ready == 0 && pipes_->child.stopped_by == 0) {
        if (const int signal = stop_signal(pipes_->child.pid); signal != 0) {
            kill_stopped(pipes_->child, signal);
        }
    }
    char buffer[65536];
    for (int i = 0; i < 2 && ready > 0; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            pipes_->sinks[i].append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            owners[i]->reset();
        } else if (errno != EINTR && errno != EAGAIN) {
            throw PipeError(os_error_text(errno));
        }
    }
}

void OutputReader::stop_holders() {
    Child::State& s = pipes_->child;
    ::kill(-s.pid, SIGKILL);
    if (s.cgroup.get() >= 0) kill_cgroup(s.cgroup.get());
    // A holder that left the group (setsid) is found by what it holds.
    kill_holders_of(s.stdout_fd.get());
    kill_holders_of(s.stderr_fd.get());
    s.stdout_fd.reset();
    s.stderr_fd.reset();
}

}  // namespace detail

}  // namespace process
