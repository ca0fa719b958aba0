// The Windows runner. What the POSIX one gets from close-on-exec and closefrom, this one gets from
// an explicit inherit list (PROC_THREAD_ATTRIBUTE_HANDLE_LIST): the child inherits its three pipe
// ends and nothing else, even while another thread is starting a child of its own with inheritable
// handles of its own. Each child runs suspended until it is in a job object of its own, the
// counterpart of a process group: stopping the job stops the child's descendants too.
//
// Both outputs are named pipes opened for overlapped I/O on our side, so one thread waits on both
// (and on the child itself) at once, like poll() does; when to give up on them is for
// read_outputs.cpp to say.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <set>

#include "output_reader.hpp"
#include "process/process.hpp"
#include "process/windows_text.hpp"

namespace process {
namespace {

// What a stopped child exits with: the status Windows gives a program ended by Ctrl+C.
constexpr UINT stopped_exit_code = 0xC000013A;

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset() {
        if (h_ != nullptr) CloseHandle(h_);
        h_ = nullptr;
    }

  private:
    HANDLE h_ = nullptr;
};

// The job of every child not waited for yet, so an interrupt can stop them all.
struct Children {
    std::mutex mutex;
    std::set<HANDLE> jobs;
    bool stopping = false;
};
// Never destroyed: the console's handler thread may still be stopping children while the program
// exits.
Children& children() {
    static Children& all = *new Children;
    return all;
}

[[noreturn]] void spawn_failed(const Command& command, DWORD error) {
    // Windows says "Access is denied" for a directory, which sends the reader to the permissions.
    if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(to_wide(command.program).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw SpawnError(command.program + ": is a directory");
        }
    }
    throw SpawnError(command.program + ": " + windows_error_text(error));
}

// Our end is overlapped; the child's end is an ordinary synchronous handle, as programs expect.
struct OutputPipe {
    Handle ours, childs;
};

OutputPipe make_output_pipe(const Command& command) {
    static std::atomic<unsigned long> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\hook_chain-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(serial++);
    OutputPipe pipe;
    pipe.ours = Handle(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
        65536, 0, nullptr));
    if (!pipe.ours) spawn_failed(command, GetLastError());
    pipe.childs =
        Handle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!pipe.childs) spawn_failed(command, GetLastError());
    return pipe;
}

// The rules of the Microsoft C runtime's argument parser: backslashes are literal unless they
// precede a double quote, so those are doubled, and the quote is escaped.
void append_argument(std::wstring& line, std::wstring_view arg) {
    line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

std::wstring command_line(const Command& command) {
    // The program name is parsed without escapes; a path cannot hold a double quote.
    std::wstring line = L"\"" + to_wide(command.program) + L"\"";
    for (const std::string& arg : command.args) append_argument(line, to_wide(arg));
    return line;
}

std::wstring_view name_of(std::wstring_view entry) {
    // Entries like "=C:=C:\work" (a drive's current directory) start with '='.
    const std::size_t equals = entry.find(L'=', 1);
    return entry.substr(0, equals);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Names are matched without regard to case, as Windows does ("Home" and "HOME" are one variable).
// The block is sorted by name, as CreateProcess wants it.
std::wstring environment_block(const Command& command) {
    std::vector<std::wstring> overrides;
    for (const auto& [name, value] : command.env) overrides.push_back(to_wide(name + "=" + value));

    std::vector<std::wstring> entries;
    if (wchar_t* inherited = GetEnvironmentStringsW()) {
        for (const wchar_t* e = inherited; *e != L'\0'; e += wcslen(e) + 1) {
            const std::wstring_view entry(e);
            const bool overridden = std::any_of(overrides.begin(), overrides.end(), [&](auto& o) {
                return same_name(name_of(o), name_of(entry));
            });
            if (!overridden) entries.emplace_back(entry);
        }
        FreeEnvironmentStringsW(inherited);
    }
    entries.insert(entries.end(), overrides.begin(), overrides.end());
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto x = name_of(a), y = name_of(b);
        return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                    static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
    });

    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// The attribute list naming the only handles the child inherits.
class InheritList {
  public:
    explicit InheritList(const Command& command, std::vector<HANDLE> handles)
        : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            spawn_failed(command, GetLastError());
        }
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            const DWORD error = GetLastError();
            DeleteProcThreadAttributeList(list_);
            spawn_failed(command, error);
        }
    }
    ~InheritList() { DeleteProcThreadAttributeList(list_); }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

  private:
    std::vector<HANDLE> handles_;
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

void make_inheritable(const Command& command, const Handle& h) {
    if (!SetHandleInformation(h.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        spawn_failed(command, GetLastError());
    }
}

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

struct Child::State {
    Handle process, job;
    Handle stdin_pipe, stdout_pipe, stderr_pipe;

    // A child dropped without wait() is stopped with everything it started, and waited for.
    ~State() {
        if (job && process) {
            TerminateJobObject(job.get(), stopped_exit_code);
            TerminateProcess(process.get(), stopped_exit_code);  // when it never joined the job
            WaitForSingleObject(process.get(), INFINITE);
        }
        forget_job();
    }
    // Once the child is waited for, an interrupt has nothing of it left to stop.
    void forget_job() {
        if (!job) return;
        std::lock_guard lock(children().mutex);
        children().jobs.erase(job.get());
        job.reset();
    }
};

std::string signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGSEGV:
            return "SIGSEGV";
        case SIGTERM:
            return "SIGTERM";
        case SIGBREAK:
            return "SIGBREAK";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal " + std::to_string(signal);
    }
}

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

Child Child::spawn(const Command& command) {
    // One attempt: the child, or the error CreateProcessW gave. Every other failure throws.
    const auto start = [&command](DWORD& failure) -> std::unique_ptr<State> {
        auto state = std::make_unique<State>();

        // Every handle is made uninheritable; only the three the child needs become inheritable,
        // and the inherit list keeps even those from other threads' children.
        Handle stdin_childs;
        {
            HANDLE read_end = nullptr, write_end = nullptr;
            if (!CreatePipe(&read_end, &write_end, nullptr, 0))
                spawn_failed(command, GetLastError());
            stdin_childs = Handle(read_end);
            state->stdin_pipe = Handle(write_end);
        }
        OutputPipe out = make_output_pipe(command), err = make_output_pipe(command);
        make_inheritable(command, stdin_childs);
        make_inheritable(command, out.childs);
        make_inheritable(command, err.childs);
        InheritList inherit(command, {stdin_childs.get(), out.childs.get(), err.childs.get()});

        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = stdin_childs.get();
        startup.StartupInfo.hStdOutput = out.childs.get();
        startup.StartupInfo.hStdError = err.childs.get();
        startup.lpAttributeList = inherit.get();

        const std::wstring program = to_wide(command.program);
        std::wstring line = command_line(command);
        std::wstring environment = environment_block(command);

        state->job = Handle(CreateJobObjectW(nullptr, nullptr));
        if (!state->job) spawn_failed(command, GetLastError());

        {
            std::lock_guard lock(children().mutex);
            if (children().stopping)
                throw SpawnError(command.program + ": the run was interrupted");
        }
        PROCESS_INFORMATION info{};
        // Suspended until it is in its job, so nothing it starts can escape the job. A process
        // group of its own keeps the console's Ctrl+C away from it: stopping children is our job.
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP |
                                CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                            environment.data(), nullptr, &startup.StartupInfo, &info)) {
            failure = GetLastError();
            return nullptr;
        }
        state->process = Handle(info.hProcess);
        Handle thread(info.hThread);
        if (!AssignProcessToJobObject(state->job.get(), info.hProcess)) {
            const DWORD error = GetLastError();
            TerminateProcess(info.hProcess, stopped_exit_code);
            spawn_failed(command, error);
        }
        {
            std::lock_guard lock(children().mutex);
            children().jobs.insert(state->job.get());
            // stop_all_children() ran while this child was being started.
            if (children().stopping) TerminateJobObject(state->job.get(), stopped_exit_code);
        }
        ResumeThread(thread.get());

        state->stdout_pipe = std::move(out.ours);
        state->stderr_pipe = std::move(err.ours);
        return state;
    };

    // Wine now and then fails a start with "Internal error" (STATUS_INTERNAL_ERROR): the new
    // process died while Wine was setting it up, about once in ten thousand starts. The child is
    // created suspended, so none of its code ran and starting it again is safe; Windows itself does
    // not fail a start that way. Other errors are the command's own and are reported at once.
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        DWORD failure = ERROR_SUCCESS;
        if (auto state = start(failure)) return Child(std::move(state));
        if (failure != ERROR_INTERNAL_ERROR || attempt == attempts) spawn_failed(command, failure);
    }
}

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

bool stopping_all_children() {
    std::lock_guard lock(children().mutex);
    return children().stopping;
}

}  // namespace detail

ExitStatus Child::wait() {
    if (WaitForSingleObject(state_->process.get(), INFINITE) != WAIT_OBJECT_0) {
        throw WaitError(windows_error_text(GetLastError()));
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(state_->process.get(), &code)) {
        throw WaitError(windows_error_text(GetLastError()));
    }
    state_->forget_job();
    // All 32 bits, signed: an access violation (0xC0000005) is a negative code. Windows has no
    // signals; a crashed child has an exit code like any other.
    return {static_cast<ExitCode>(code), 0};
}

bool Child::has_exited() const {
    return WaitForSingleObject(state_->process.get(), 0) == WAIT_OBJECT_0;
}

void stop_all_children() {
    std::lock_guard lock(children().mutex);
    children().stopping = true;
    for (const HANDLE job : children().jobs) TerminateJobObject(job, stopped_exit_code);
}

}  // namespace process
