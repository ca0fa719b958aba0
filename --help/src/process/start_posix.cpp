// Starting a child on POSIX: posix_spawn with close-on-exec pipes, the child in a process group of
// its own and registered before anyone can take it for a stranger's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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
#include "process/os_error.hpp"
#include "process/process.hpp"
#include "process/unique_fd.hpp"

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
    const auto check_setup = [&](int rc) {
        if (rc != 0) throw SpawnError(program + ": " + os_error_text(rc));
    };
    {
        std::lock_guard lock(detail::registry().mutex);
        if (detail::registry().stopping) throw SpawnError(program + ": the run was interrupted");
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
    {
        // Held across the spawn, so the reaper of inherited children never takes this one for
        // such a child before it is registered.
        std::unique_lock lock(detail::registry().mutex);
        const int rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                   argv.data(), envp.data());
        if (rc != 0) {
            lock.unlock();
            throw SpawnError(spawn_failure(program, rc));
        }
        detail::registry().children.emplace(pid, std::this_thread::get_id());
        // stop_all_children() ran while this child was being started.
        if (detail::registry().stopping) ::kill(-pid, SIGKILL);
    }
    auto state = std::make_unique<State>();
    state->program = program;
    state->pid = pid;
    state->stdin_fd = std::move(in.write_end);
    state->stdout_fd = std::move(out.read_end);
    state->stderr_fd = std::move(err.read_end);
    return Child(std::move(state));
}

}  // namespace process
