// The POSIX process runner: posix_spawn with close-on-exec pipes, poll to drain, waitpid to reap.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>

#include "process/os_error.hpp"
#include "process/process.hpp"
#include "process/unique_fd.hpp"

extern char** environ;

namespace process {

struct Child::State {
    std::string program;
    pid_t pid = -1;
    UniqueFd stdin_fd, stdout_fd, stderr_fd;
};

namespace {

void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Every child that has not been reaped yet, by pid (which is also its process group id: a pid is
// never reused before its owner is reaped, so signalling one of these never hits a stranger).
struct Registry {
    std::mutex mutex;
    std::set<pid_t> children;
    bool stopping = false;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

struct Pipe {
    UniqueFd read_end, write_end;
};

Pipe make_pipe(const std::string& program) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw SpawnError(program + ": could not create a pipe: " + os_error_text(errno));
    }
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool has_name(const std::string& entry, const std::string& name) {
    return entry.size() > name.size() && entry[name.size()] == '=' &&
           entry.compare(0, name.size(), name) == 0;
}

std::vector<std::string> child_environment(const Command& command) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry(*e);
        bool overridden = false;
        for (const auto& [name, value] : command.env) overridden |= has_name(entry, name);
        if (!overridden) env.push_back(entry);
    }
    for (const auto& [name, value] : command.env) env.push_back(name + "=" + value);
    return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// posix_spawn's attribute and file-action objects, released however spawn() leaves.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// True once the child has exited; it is left unreaped, so its pid stays its own.
bool has_exited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

}  // namespace

std::string signal_name(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    if (abbreviation == nullptr) return "signal " + std::to_string(signal);
    return std::string("SIG") + abbreviation;
}

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

Child Child::spawn(const Command& command) {
    ignore_sigpipe_once();
    const std::string& program = command.program;
    const auto check_setup = [&](int rc) {
        if (rc != 0) throw SpawnError(program + ": " + os_error_text(rc));
    };
    {
        std::lock_guard lock(registry().mutex);
        if (registry().stopping) throw SpawnError(program + ": the run was interrupted");
    }
    Pipe in = make_pipe(program), out = make_pipe(program), err = make_pipe(program);

    SpawnSetup setup;
    check_setup(posix_spawn_file_actions_adddup2(&setup.actions, in.read_end.get(), STDIN_FILENO));
    check_setup(
        posix_spawn_file_actions_adddup2(&setup.actions, out.write_end.get(), STDOUT_FILENO));
    check_setup(
        posix_spawn_file_actions_adddup2(&setup.actions, err.write_end.get(), STDERR_FILENO));
    check_setup(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3));

    sigset_t default_signals, empty_mask;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    sigemptyset(&empty_mask);
    check_setup(posix_spawnattr_setsigdefault(&setup.attributes, &default_signals));
    check_setup(posix_spawnattr_setsigmask(&setup.attributes, &empty_mask));
    // A process group of its own: stopping the child reaches whatever it started, and a Ctrl-C
    // at the terminal reaches only us, so we decide what happens to the children.
    check_setup(posix_spawnattr_setpgroup(&setup.attributes, 0));
    check_setup(posix_spawnattr_setflags(
        &setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP));

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_strings = child_environment(command);
    std::vector<char*> argv = pointers_to(argv_strings);
    std::vector<char*> envp = pointers_to(env_strings);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                               argv.data(), envp.data());
    if (rc != 0) throw SpawnError(program + ": " + os_error_text(rc));
    {
        std::lock_guard lock(registry().mutex);
        registry().children.insert(pid);
        // stop_all_children() ran while this child was being started.
        if (registry().stopping) ::kill(-pid, SIGKILL);
    }
    auto state = std::make_unique<State>();
    state->program = program;
    state->pid = pid;
    state->stdin_fd = std::move(in.write_end);
    state->stdout_fd = std::move(out.read_end);
    state->stderr_fd = std::move(err.read_end);
    return Child(std::move(state));
}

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

ChildOutput Child::read_outputs(std::optional<std::chrono::milliseconds> after_exit) {
    using Clock = std::chrono::steady_clock;
    State& s = *state_;
    ChildOutput output;
    pollfd fds[2] = {{s.stdout_fd.get(), POLLIN, 0}, {s.stderr_fd.get(), POLLIN, 0}};
    std::string* sinks[2] = {&output.stdout_bytes, &output.stderr_bytes};
    UniqueFd* owners[2] = {&s.stdout_fd, &s.stderr_fd};
    char buffer[65536];
    int open_streams = 2;
    std::optional<Clock::time_point> give_up_at;
    // How often to look whether the child has exited, only while a limit applies.
    constexpr std::chrono::milliseconds exit_check_interval{10};
    while (open_streams > 0) {
        int timeout_ms = -1;
        if (after_exit) {
            if (!give_up_at && has_exited(s.pid)) give_up_at = Clock::now() + *after_exit;
            if (give_up_at) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*give_up_at - Clock::now());
                if (left.count() <= 0) {
                    ::kill(-s.pid, SIGKILL);
                    s.stdout_fd.reset();
                    s.stderr_fd.reset();
                    output.held_after_exit = true;
                    return output;
                }
                timeout_ms = static_cast<int>(left.count());
            } else {
                timeout_ms = static_cast<int>(exit_check_interval.count());
            }
        }
        const int ready = ::poll(fds, 2, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw PipeError(os_error_text(errno));
        }
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                owners[i]->reset();
                fds[i].fd = -1;  // poll ignores negative descriptors
                --open_streams;
            } else if (errno != EINTR && errno != EAGAIN) {
                throw PipeError(os_error_text(errno));
            }
        }
    }
    return output;
}

ExitStatus Child::wait() {
    const pid_t pid = state_->pid;
    // Wait for the exit without reaping, so the pid stays ours while it leaves the registry.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) throw WaitError(os_error_text(errno));
    }
    {
        std::lock_guard lock(registry().mutex);
        registry().children.erase(pid);
    }
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) break;
        if (errno != EINTR) throw WaitError(os_error_text(errno));
    }
    if (WIFEXITED(status)) return {static_cast<ExitCode>(WEXITSTATUS(status)), 0};
    if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
    return {-1, 0};
}

void stop_all_children() {
    std::lock_guard lock(registry().mutex);
    registry().stopping = true;
    for (const pid_t pid : registry().children) ::kill(-pid, SIGKILL);
}

}  // namespace process
