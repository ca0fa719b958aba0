// The POSIX process runner: posix_spawn with close-on-exec pipes, poll to drain, waitpid to reap.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "descendants_posix.hpp"
#include "process/os_error.hpp"
#include "process/process.hpp"
#include "process/unique_fd.hpp"

extern char** environ;

namespace process {

struct Child::State {
    std::string program;
    pid_t pid = -1;
    bool reaped = false;
    UniqueFd stdin_fd, stdout_fd, stderr_fd;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // A child dropped without wait() would stay registered and unreaped, its pid and group still
    // taken for ours: it and its group are killed, and it is reaped.
    ~State();
};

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

// Every child that has not been reaped yet, by pid (which is also its process group id: a pid is
// never reused before its owner is reaped, so signalling one of these never hits a stranger).
struct Registry {
    std::mutex mutex;
    // Each with the thread that started it.
    std::map<pid_t, std::thread::id> children;
    // Children reaped lately, so a signal one sent just before it ended is still known as theirs.
    std::deque<std::pair<pid_t, std::thread::id>> reaped;
    bool stopping = false;
};

constexpr std::size_t reaped_remembered = 256;

// Never destroyed: the thread that watches for interrupts is detached and may still be stopping
// children while the program exits.
Registry& registry() {
    static Registry& instance = *new Registry;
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
bool child_has_exited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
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

// Waits for the child's exit and reaps it, taking it out of the registry. Throws WaitError.
ExitStatus reap(pid_t pid) {
    // Wait for the exit without reaping, so the pid stays ours while it leaves the registry.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) throw WaitError(os_error_text(errno));
    }
    int status = 0;
    {
        // Reaped under the lock, so the reaper of inherited children never sees it unregistered.
        std::lock_guard lock(registry().mutex);
        Registry& r = registry();
        r.reaped.emplace_back(pid, r.children[pid]);
        if (r.reaped.size() > reaped_remembered) r.reaped.pop_front();
        r.children.erase(pid);
        for (;;) {
            if (::waitpid(pid, &status, 0) == pid) break;
            if (errno != EINTR) throw WaitError(os_error_text(errno));
        }
    }
    if (WIFEXITED(status)) return {static_cast<ExitCode>(WEXITSTATUS(status)), 0};
    if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
    return {-1, 0};
}

void throw_if_stopped() {
    std::lock_guard lock(registry().mutex);
    if (registry().stopping) {
        throw ReadInterrupted("the run was interrupted while the outputs were being read");
    }
}

}  // namespace

Child::State::~State() {
    if (pid <= 0 || reaped) return;
    ::kill(-pid, SIGKILL);
    try {
        reap(pid);
    } catch (const WaitError&) {
        // Nothing left to reap: the registry has already let it go.
    }
}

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
    prepare_for_children_once();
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
    {
        // Held across the spawn, so the reaper of inherited children never takes this one for
        // such a child before it is registered.
        std::unique_lock lock(registry().mutex);
        const int rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                   argv.data(), envp.data());
        if (rc != 0) {
            lock.unlock();
            throw SpawnError(spawn_failure(program, rc));
        }
        registry().children.emplace(pid, std::this_thread::get_id());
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
            if (!give_up_at && child_has_exited(s.pid)) give_up_at = Clock::now() + *after_exit;
            if (give_up_at) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*give_up_at - Clock::now());
                if (left.count() <= 0) {
                    ::kill(-s.pid, SIGKILL);
                    // A holder that left the group (setsid) is found by what it holds.
                    detail::kill_holders_of(s.stdout_fd.get());
                    detail::kill_holders_of(s.stderr_fd.get());
                    s.stdout_fd.reset();
                    s.stderr_fd.reset();
                    throw_if_stopped();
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
    throw_if_stopped();
    return output;
}

ExitStatus Child::wait() {
    const ExitStatus status = reap(state_->pid);
    state_->reaped = true;
    return status;
}

bool Child::has_exited() const { return child_has_exited(state_->pid); }

void stop_all_children() {
    {
        std::lock_guard lock(registry().mutex);
        registry().stopping = true;
    }
    detail::kill_all_descendants();
}

namespace detail {
namespace {

struct ProcStatus {
    pid_t parent = -1;  // -1: the process is gone
    bool zombie = false;
};

// From /proc/PID/stat, "PID (COMMAND) STATE PPID ...", read whole in one go: the kernel builds it
// far faster than /proc/PID/status, and every process on the machine is looked at this way.
ProcStatus status_of(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return {};
    char text[512];
    const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    if (n <= 0) return {};
    text[n] = '\0';
    // The command may hold spaces and parentheses of its own; the last ')' ends it.
    const char* after_command = std::strrchr(text, ')');
    char state = 0;
    int parent = -1;
    if (after_command == nullptr ||
        std::sscanf(after_command + 1, " %c %d", &state, &parent) != 2) {
        return {};
    }
    return {static_cast<pid_t>(parent), state == 'Z'};
}

pid_t parent_of(pid_t pid) { return status_of(pid).parent; }

std::vector<pid_t> all_processes() {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return pids;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && pid > 0)
            pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return pids;
}

// This process's children, ended ones included, as the kernel lists them for each of its threads;
// every process when the kernel keeps no such list. Reaping looks after every burst of child exits,
// and looking at a few children instead of every process on the machine keeps it cheap.
bool children_are_listed() {
    static const bool listed = ::access("/proc/thread-self/children", R_OK) == 0;
    return listed;
}

std::vector<pid_t> children_or_all_processes() {
    if (!children_are_listed()) return all_processes();
    std::vector<pid_t> pids;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return all_processes();
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        // A thread that ended meanwhile has handed its children to another one, which may have
        // been read already: such a child is found at the next look.
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/children";
        const UniqueFd list(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (list.get() < 0) continue;
        // "PID PID ... ", read whole: a number cut at the end of a read is read again next time.
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(list.get(), buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        for (const char* at = text.c_str(); *at != '\0';) {
            char* end = nullptr;
            const long pid = std::strtol(at, &end, 10);
            if (end == at) break;
            if (pid > 0) pids.push_back(static_cast<pid_t>(pid));
            at = end;
        }
    }
    ::closedir(tasks);
    return pids;
}

// Every live process (not yet ended) whose chain of parents leads to us.
std::vector<pid_t> descendants() {
    // Without a child, nothing descends from us: a child leaves the list only when we reap it, and
    // its own children have moved to us before it can be reaped.
    if (children_are_listed() && children_or_all_processes().empty()) return {};
    const pid_t self = ::getpid();
    std::map<pid_t, ProcStatus> statuses;
    std::map<pid_t, pid_t> parents;
    for (const pid_t pid : all_processes()) {
        statuses[pid] = status_of(pid);
        parents[pid] = statuses[pid].parent;
    }
    std::vector<pid_t> found;
    for (const auto& [pid, parent] : parents) {
        if (statuses[pid].zombie) continue;
        pid_t at = parent;
        for (int depth = 0; depth < 4096 && at > 1 && at != self; ++depth) {
            const auto up = parents.find(at);
            at = up == parents.end() ? -1 : up->second;
        }
        if (at == self && pid != self) found.push_back(pid);
    }
    return found;
}

}  // namespace

Descent descent_of(pid_t pid) {
    if (pid <= 0) return {};
    const pid_t self = ::getpid();
    std::lock_guard lock(registry().mutex);
    const Registry& r = registry();
    // Up the chain of parents to a child we started (or to us: an inherited process).
    pid_t at = pid;
    for (int depth = 0; depth < 4096 && at > 1; ++depth) {
        if (const auto child = r.children.find(at); child != r.children.end()) {
            return {true, child->second};
        }
        for (const auto& [reaped, thread] : r.reaped) {
            if (reaped == at) return {true, thread};
        }
        if (at == self) return {depth > 0, std::thread::id()};
        at = parent_of(at);
    }
    return {};
}

void reap_inherited() {
    // Listed before taking the lock, which every spawn holds: this runs after every burst of child
    // exits, and spawns in other threads should not wait for it. A child listed here and spawned
    // just now is registered by the time the lock is ours.
    const std::vector<pid_t> children = children_or_all_processes();
    std::lock_guard lock(registry().mutex);
    const pid_t self = ::getpid();
    for (const pid_t pid : children) {
        if (registry().children.count(pid) != 0) continue;
        const ProcStatus status = status_of(pid);
        // Not ours to wait for: reap it once it has ended. Remembered as reaped, since a signal it
        // sent just before it ended may still be waiting to be told apart from an interrupt.
        if (status.parent == self && status.zombie && ::waitpid(pid, nullptr, WNOHANG) == pid) {
            Registry& r = registry();
            r.reaped.emplace_back(pid, std::thread::id());
            if (r.reaped.size() > reaped_remembered) r.reaped.pop_front();
        }
    }
}

void kill_holders_of(int fd) {
    struct stat pipe {};
    if (::fstat(fd, &pipe) != 0) return;
    const std::string wanted = "pipe:[" + std::to_string(pipe.st_ino) + "]";
    for (const pid_t pid : descendants()) {
        const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (fds == nullptr) continue;
        bool holds = false;
        while (const dirent* entry = ::readdir(fds)) {
            char target[64] = {};
            const std::string link = fd_dir + "/" + entry->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && wanted == std::string(target, static_cast<std::size_t>(n))) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        if (holds) ::kill(pid, SIGKILL);
    }
}

void kill_all_descendants() {
    {
        std::lock_guard lock(registry().mutex);
        for (const auto& [pid, thread] : registry().children) ::kill(-pid, SIGKILL);
    }
    // What left the children's groups (setsid, setpgid). Killed parents first would let their
    // children move up to us between two looks, so look again until nothing is left.
    for (int round = 0; round < 10; ++round) {
        const std::vector<pid_t> left = descendants();
        bool any_alive = false;
        for (const pid_t pid : left) {
            if (::kill(pid, SIGKILL) == 0) any_alive = true;
        }
        reap_inherited();
        if (!any_alive) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace detail

}  // namespace process
