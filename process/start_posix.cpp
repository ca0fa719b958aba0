// Starting a child on POSIX: fork and exec with close-on-exec pipes, the child in a session of its
// own, in its scope's cgroup and confined before it runs, and registered before anyone can take it
// for a stranger's. Between fork and exec the child only makes system calls (async-signal-safe):
// everything it needs, the ruleset and the cgroup included, is made before the fork.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_state_posix.hpp"
#include "children_posix.hpp"
#include "confine_posix.hpp"
#include "process/os_error.hpp"
#include "process/process.hpp"
#include "process/unique_fd.hpp"
#include "scope_posix.hpp"

extern char** environ;

namespace process {
namespace {

// SIGPIPE ignored, and this process made the reaper of every process its children leave behind
// (a child subreaper): those come to us rather than to init, so they can be found and stopped.
void prepare_for_children_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::signal(SIGPIPE, SIG_IGN);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    });
}

struct Pipe {
    UniqueFd read_end, write_end;
};

// A descriptor above 2, so that putting one pipe end in place in the child never overwrites
// another (this process may run with a standard stream closed).
UniqueFd above_standard_streams(int fd) {
    if (fd < 0 || fd > 2) return UniqueFd(fd);
    UniqueFd low(fd);
    return UniqueFd(::fcntl(low.get(), F_DUPFD_CLOEXEC, 3));
}

Pipe make_pipe(const std::string& program) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw SpawnError(program + ": could not create a pipe: " + os_error_text(errno));
    }
    Pipe pipe{above_standard_streams(fds[0]), above_standard_streams(fds[1])};
    if (pipe.read_end.get() < 0 || pipe.write_end.get() < 0) {
        throw SpawnError(program + ": could not create a pipe: " + os_error_text(errno));
    }
    return pipe;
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

// What the child tells through the error pipe when it cannot get to its program: which step
// failed and the system's error. Nothing comes through once exec has closed the pipe.
enum class Step : int { session, cgroup, confinement, streams, exec };
struct ChildFailure {
    Step step;
    int error;
};

// Everything the child needs, made before the fork.
struct ChildPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    int streams[3];
    int cgroup_procs;  // -1: stays where it is
    int ruleset;       // -1: unconfined
    int report;        // the error pipe's write end
};

[[noreturn]] void fail_in_child(const ChildPlan& plan, Step step, int error) {
    const ChildFailure failure{step, error};
    [[maybe_unused]] const ssize_t n = ::write(plan.report, &failure, sizeof failure);
    ::_exit(127);
}

// Closes every descriptor from 3 up but `keep`; one by one on a kernel without close_range.
void close_from_3_but(int keep) {
    if (::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0U, 0U) != 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        for (rlim_t fd = static_cast<rlim_t>(keep) + 1; fd < limit.rlim_cur; ++fd) {
            ::close(static_cast<int>(fd));
        }
    }
    for (int fd = 3; fd < keep; ++fd) ::close(fd);
}

// Runs in the child between fork and exec: system calls only.
[[noreturn]] void become_child(const ChildPlan& plan) {
    // A session of its own: no controlling terminal that could stop it, and a process group of
    // its own, so stopping the child reaches what it started and a Ctrl-C reaches only us.
    if (::setsid() < 0) fail_in_child(plan, Step::session, errno);
    if (plan.cgroup_procs >= 0 && ::write(plan.cgroup_procs, "0", 1) != 1) {
        fail_in_child(plan, Step::cgroup, errno);
    }
    if (plan.ruleset >= 0) {
        if (const int error = detail::enter_ruleset(plan.ruleset); error != 0) {
            fail_in_child(plan, Step::confinement, error);
        }
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(plan.streams[fd], fd) < 0) fail_in_child(plan, Step::streams, errno);
    }
    close_from_3_but(plan.report);
    // SIGPIPE back at its default action (we ignore it) and nothing blocked (we block interrupts
    // for the thread that waits for them).
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    fail_in_child(plan, Step::exec, errno);
}

// Control characters in a path shown as C escapes, so a stray carriage return is seen.
std::string visible(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            shown += std::string("\\x") + hex[byte >> 4] + hex[byte & 0xf];
        } else {
            shown += c;
        }
    }
    return shown;
}

// The interpreter a script's "#!" line names, as the kernel reads it (up to a blank or the line's
// end, so a carriage return belongs to the name); empty when the file is no such script.
std::string interpreter_of(const std::string& program) {
    const UniqueFd fd(::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return {};
    char line[256];
    const ssize_t n = ::read(fd.get(), line, sizeof line);
    if (n < 2 || line[0] != '#' || line[1] != '!') return {};
    std::size_t at = 2;
    const auto size = static_cast<std::size_t>(n);
    while (at < size && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < size && line[at] != ' ' && line[at] != '\t' && line[at] != '\n' && line[at] != '\0')
        ++at;
    return std::string(line + start, at - start);
}

// The system's reason, made precise where it misleads: a script whose interpreter is missing
// fails with "No such file or directory" although the script is there, and a directory with
// "Permission denied".
std::string spawn_failure(const std::string& program, int error) {
    struct stat info {};
    const bool exists = ::stat(program.c_str(), &info) == 0;
    if (error == EACCES && exists && S_ISDIR(info.st_mode)) return program + ": is a directory";
    if (error == ENOENT && exists) {
        const std::string interpreter = interpreter_of(program);
        if (!interpreter.empty()) {
            std::string why = program + ": its interpreter " + visible(interpreter) +
                              " (named on its #! line) was not found";
            if (interpreter.back() == '\r') {
                why += "; the line ends in a carriage return: the script has Windows line ends";
            }
            return why;
        }
    }
    return program + ": " + os_error_text(error);
}

}  // namespace

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

Child Child::spawn(const Command& command) {
    prepare_for_children_once();
    const std::string& program = command.program;
    {
        std::lock_guard lock(detail::registry().mutex);
        if (detail::registry().stopping) throw SpawnError(program + ": the run was interrupted");
    }
    Pipe in = make_pipe(program), out = make_pipe(program), err = make_pipe(program);
    Pipe report = make_pipe(program);
    const UniqueFd ruleset =
        command.confinement ? detail::make_ruleset(program, *command.confinement) : UniqueFd();
    detail::ScopedStart scoped =
        command.scope ? detail::prepare_start(*command.scope) : detail::ScopedStart{};

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_strings = child_environment(command);
    std::vector<char*> argv = pointers_to(argv_strings);
    std::vector<char*> envp = pointers_to(env_strings);
    ChildPlan plan{};
    plan.program = program.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.streams[0] = in.read_end.get();
    plan.streams[1] = out.write_end.get();
    plan.streams[2] = err.write_end.get();
    plan.cgroup_procs = scoped.procs.get();
    plan.ruleset = ruleset.get();
    plan.report = report.write_end.get();

    pid_t pid = -1;
    {
        // Held across the fork, so the reaper of inherited children never takes this one for
        // such a child before it is registered.
        std::unique_lock lock(detail::registry().mutex);
        pid = ::fork();
        if (pid == 0) become_child(plan);
        if (pid < 0) {
            const int error = errno;
            lock.unlock();
            throw SpawnError(program + ": " + os_error_text(error));
        }
        detail::registry().children.emplace(pid, std::this_thread::get_id());
        // stop_all_children() ran while this child was being started.
        if (detail::registry().stopping) ::kill(-pid, SIGKILL);
    }
    if (command.scope) detail::add_to_scope(*command.scope, pid);
    auto state = std::make_unique<State>();
    state->program = program;
    state->pid = pid;
    state->cgroup = std::move(scoped.cgroup);
    state->scope_cgroup = std::move(scoped.scope_cgroup);
    state->cgroup_name = std::move(scoped.name);
    report.write_end.reset();
    ChildFailure failure{};
    ssize_t n = 0;
    while ((n = ::read(report.read_end.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof failure)) {
        // The child is waited for and dropped as any other; the start failed.
        Child failed(std::move(state));
        failed.wait();
        switch (failure.step) {
            case Step::exec:
                throw SpawnError(spawn_failure(program, failure.error));
            case Step::session:
                throw SpawnError(program + ": could not get a session of its own: " +
                                 os_error_text(failure.error));
            case Step::cgroup:
                throw SpawnError(program +
                                 ": could not enter its cgroup: " + os_error_text(failure.error));
            case Step::confinement:
                throw SpawnError(program +
                                 ": could not be confined: " + os_error_text(failure.error));
            case Step::streams:
                break;
        }
        throw SpawnError(
            program + ": could not set up its standard streams: " + os_error_text(failure.error));
    }
    state->stdin_fd = std::move(in.write_end);
    state->stdout_fd = std::move(out.read_end);
    state->stderr_fd = std::move(err.read_end);
    return Child(std::move(state));
}

}  // namespace process
