// A child's pipes on Windows: writing its input, and overlapped reads so one thread waits on both
// outputs and on the child itself at once, as poll() does on POSIX; when to give up on them is for
// read_outputs.cpp to say.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "child_state_windows.hpp"
#include "children_windows.hpp"
#include "handle_windows.hpp"
#include "output_reader.hpp"
#include "process/process.hpp"
#include "process/windows_text.hpp"

namespace process {
namespace {

using detail::Handle;

// One overlapped read in flight on an output pipe.
struct Reader {
    Reader(Handle* pipe, detail::OutputSink* sink) : pipe(pipe), sink(sink) {}

    Handle* pipe;
    detail::OutputSink* sink;
    Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED overlapped{};
    char buffer[65536];
    bool pending = false;

    // Starts the next read; false at the end of the output (the writers are gone).
    bool start() {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.get();
        if (ReadFile(pipe->get(), buffer, sizeof buffer, nullptr, &overlapped) ||
            GetLastError() == ERROR_IO_PENDING) {
            pending = true;  // done or not, the event tells
            return true;
        }
        return end_or_throw(GetLastError());
    }
    // Collects a completed read; false at the end of the output.
    bool finish() {
        pending = false;
        DWORD n = 0;
        if (!GetOverlappedResult(pipe->get(), &overlapped, &n, FALSE)) {
            return end_or_throw(GetLastError());
        }
        sink->append(buffer, n);
        return true;
    }
    void cancel() {
        if (!pending) return;
        CancelIoEx(pipe->get(), &overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(pipe->get(), &overlapped, &ignored, TRUE);
        pending = false;
    }
    bool end_or_throw(DWORD error) {
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
            pipe->reset();
            return false;
        }
        throw PipeError(windows_error_text(error));
    }
};

}  // namespace

std::size_t Child::write_input(std::string_view input) {
    State& s = *state_;
    std::size_t written = 0;
    while (written < input.size()) {
        const auto chunk =
            static_cast<DWORD>(std::min<std::size_t>(input.size() - written, 1 << 20));
        DWORD n = 0;
        if (WriteFile(s.stdin_pipe.get(), input.data() + written, chunk, &n, nullptr) && n > 0) {
            written += n;
            continue;
        }
        const DWORD error =
            n == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_SUCCESS : GetLastError();
        s.stdin_pipe.reset();
        // The reader went away (it closed its input, or ended): Windows' EPIPE. The child chose
        // not to read all of its input; the caller judges it by its outputs and exit status.
        if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) return written;
        s.stdout_pipe.reset();
        s.stderr_pipe.reset();
        throw PipeError(error == ERROR_SUCCESS ? "failed to write whole buffer"
                                               : windows_error_text(error));
    }
    return written;
}

void Child::close_input() { state_->stdin_pipe.reset(); }

namespace detail {

// Each output's read stays in flight between calls, so its event tells when it completes.
struct OutputReader::Pipes {
    Pipes(Child::State& child, OutputSink (&sinks)[2])
        : child(child), readers{{&child.stdout_pipe, &sinks[0]}, {&child.stderr_pipe, &sinks[1]}} {}
    ~Pipes() {
        readers[0].cancel();
        readers[1].cancel();
    }
    Pipes(const Pipes&) = delete;
    Pipes& operator=(const Pipes&) = delete;

    Child::State& child;
    Reader readers[2];
    bool open[2] = {false, false};
};

OutputReader::OutputReader(Child::State& child, OutputSink (&sinks)[2])
    : pipes_(std::make_unique<Pipes>(child, sinks)) {
    for (int i = 0; i < 2; ++i) pipes_->open[i] = pipes_->readers[i].start();
}

OutputReader::~OutputReader() = default;

bool OutputReader::any_open() const { return pipes_->open[0] || pipes_->open[1]; }

void OutputReader::read_some(bool watch_exit, std::optional<Deadline> until) {
    Pipes& p = *pipes_;
    HANDLE events[3];
    int which[3];
    DWORD count = 0;
    for (int i = 0; i < 2; ++i) {
        if (!p.open[i]) continue;
        events[count] = p.readers[i].event.get();
        which[count++] = i;
    }
    if (watch_exit) {
        events[count] = p.child.process.get();
        which[count++] = -1;
    }
    DWORD timeout = INFINITE;
    if (until) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
        timeout = static_cast<DWORD>(std::max<std::int64_t>(left.count(), 0));
    }
    const DWORD rc = WaitForMultipleObjects(count, events, FALSE, timeout);
    if (rc == WAIT_TIMEOUT) return;
    if (rc >= WAIT_OBJECT_0 + count) throw PipeError(windows_error_text(GetLastError()));
    const int i = which[rc - WAIT_OBJECT_0];
    if (i < 0) return;  // the child exited, which the caller sees for itself
    p.open[i] = p.readers[i].finish() && p.readers[i].start();
}

void OutputReader::stop_holders() {
    Pipes& p = *pipes_;
    // Everything in the child's job, where whatever it started stays.
    TerminateJobObject(p.child.job.get(), stopped_exit_code);
    p.readers[0].cancel();
    p.readers[1].cancel();
    p.child.stdout_pipe.reset();
    p.child.stderr_pipe.reset();
    p.open[0] = p.open[1] = false;
}

}  // namespace detail

}  // namespace process
