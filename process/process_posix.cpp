#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "process/os_error.hpp"
#include "process/process.hpp"
#include "process/unique_fd.hpp"

extern char** environ;

namespace process {
namespace {

void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

struct Pipe {
    UniqueFd read_end, write_end;
};

Pipe make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw SpawnError(os_error_text(errno));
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

void check_setup(int rc) {
    if (rc != 0) throw SpawnError(os_error_text(rc));
}

}  // namespace

struct Child::State {
    pid_t pid;
    UniqueFd stdin_, stdout_, stderr_;
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

Child Child::spawn(const Command& command) {
    ignore_sigpipe_once();
    Pipe in = make_pipe(), out = make_pipe(), err = make_pipe();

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
    check_setup(posix_spawnattr_setflags(&setup.attributes,
                                         POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

    std::vector<std::string> argv_strings{command.program};
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_strings = child_environment(command);
    std::vector<char*> argv = pointers_to(argv_strings);
    std::vector<char*> envp = pointers_to(env_strings);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes,
                               argv.data(), envp.data());
    if (rc != 0) throw SpawnError(os_error_text(rc));
    return Child(std::unique_ptr<State>(new State{pid, std::move(in.write_end), std::move(out.read_end),
                                                 std::move(err.read_end)}));
}

void Child::write_input(std::string_view input) {
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(state_->stdin_.get(), input.data() + written, input.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const std::string reason = n == 0 ? "failed to write whole buffer" : os_error_text(errno);
        state_->stdin_.reset();
        state_->stdout_.reset();
        state_->stderr_.reset();
        throw PipeError(reason);
    }
}

void Child::close_input() { state_->stdin_.reset(); }

ChildOutput Child::read_outputs() {
    ChildOutput output;
    pollfd fds[2] = {{state_->stdout_.get(), POLLIN, 0}, {state_->stderr_.get(), POLLIN, 0}};
    std::string* sinks[2] = {&output.stdout_bytes, &output.stderr_bytes};
    UniqueFd* owners[2] = {&state_->stdout_, &state_->stderr_};
    char buffer[65536];
    int open_streams = 2;
    while (open_streams > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw PipeError(os_error_text(errno));
        }
        for (int i = 0; i < 2; ++i) {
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

ExitCode Child::wait() {
    int status = 0;
    for (;;) {
        if (::waitpid(state_->pid, &status, 0) == state_->pid) break;
        if (errno != EINTR) throw WaitError(os_error_text(errno));
    }
    if (WIFEXITED(status)) return static_cast<ExitCode>(WEXITSTATUS(status));
    return -1;
}

ProcessResult run_process(const Command& command, std::string_view input) {
    Child child = Child::spawn(command);
    child.write_input(input);
    child.close_input();
    ChildOutput output = child.read_outputs();
    const ExitCode code = child.wait();
    return {std::move(output), code};
}

}  // namespace process
