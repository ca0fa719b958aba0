// Starting a child on Windows. What the POSIX runner gets from close-on-exec and closefrom, this
// one gets from an explicit inherit list (PROC_THREAD_ATTRIBUTE_HANDLE_LIST): the child inherits
// its three pipe ends and nothing else, even while another thread is starting a child of its own
// with inheritable handles of its own. Each child runs suspended until it is in a job object of its
// own, the counterpart of a process group: stopping the job stops the child's descendants too.
//
// Both outputs are named pipes opened for overlapped I/O on our side, so one thread can wait on
// both and on the child itself at once (pipes_windows.cpp).
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "child_state_windows.hpp"
#include "children_windows.hpp"
#include "command_line_windows.hpp"
#include "handle_windows.hpp"
#include "process/process.hpp"
#include "process/windows_text.hpp"

namespace process {
namespace {

using detail::command_line;
using detail::environment_block;
using detail::Handle;
using detail::registry;
using detail::stopped_exit_code;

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

}  // namespace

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
            std::lock_guard lock(registry().mutex);
            if (registry().stopping)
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
            std::lock_guard lock(registry().mutex);
            registry().jobs.insert(state->job.get());
            // stop_all_children() ran while this child was being started.
            if (registry().stopping) TerminateJobObject(state->job.get(), stopped_exit_code);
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

}  // namespace process
