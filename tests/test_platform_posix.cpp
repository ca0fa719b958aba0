/*
 * Lets the tests put their own process into awkward states on Linux: dying by a signal, leaving
 * children behind, signalling from a chosen sender, or working under a file size limit. Forked
 * children leave through _exit, so they neither flush output buffers copied from the parent nor
 * run its exit handlers. Helpers that may be impossible here return the reason as text, and empty
 * text means success. Some effects outlast the call: can_trace does not restore the capability it
 * drops, while with_file_size_limit puts the old limit back once the body returns.
 */
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "test_platform.hpp"

namespace test_platform {

const bool has_posix_shell = true;
const bool names_may_hold_control_characters = true;

const process::ExitCode abnormal_end_code = -1;

void end_abnormally(int signal) {
    // Death by a signal runs no destructors or exit handlers, so text still buffered in std::cout
    // would be lost.
    std::cout.flush();
    ::kill(::getpid(), signal);
    // Reached when the signal is ignored, blocked or harmless by default, since this function must
    // not return.
    std::abort();
}

void leave_child_holding_stdout(int ms) {
    if (::fork() == 0) {
        // tv_nsec must stay below one billion, so whole seconds are split off: 1500 ms becomes 1 s
        // and 500,000,000 ns.
        const timespec duration{ms / 1000, (ms % 1000) * 1'000'000L};
        ::nanosleep(&duration, nullptr);
        ::_exit(0);
    }
}

bool hold_output_if_asked(int, char**) { return false; }

bool can_trace(std::int64_t pid) {
    // Without CAP_SYS_PTRACE in effect; it stays permitted, as a tracer must hold every capability
    // its tracee holds.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) == 0) {
        data[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective &= ~CAP_TO_MASK(CAP_SYS_PTRACE);
        ::syscall(SYS_capset, &header, data);
    }
    // Seized, not attached: the tracee is not stopped.
    return ::ptrace(PTRACE_SEIZE, static_cast<pid_t>(pid), nullptr, nullptr) == 0;
}

void send_signal(std::int64_t pid, int signal, SignalSender sender) {
    const auto target = static_cast<pid_t>(pid);
    switch (sender) {
        case SignalSender::self:
            ::kill(target, signal);
            return;
        case SignalSender::queued_as_init: {
            // What sigqueue fills in, but for the sender's pid: the kernel takes it as given.
            siginfo_t info{};
            info.si_signo = signal;
            // The kernel refuses codes of zero or above when the target is another process;
            // SI_QUEUE is negative, so it passes.
            info.si_code = SI_QUEUE;
            info.si_pid = 1;
            info.si_uid = 0;
            ::syscall(SYS_rt_sigqueueinfo, target, signal, &info);
            return;
        }
        case SignalSender::helper:
        case SignalSender::detached_grandchild:
            break;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (sender == SignalSender::helper) {
            ::kill(target, signal);
            ::_exit(0);
        }
        ::setsid();
        if (::fork() == 0) {
            ::kill(target, signal);
            ::_exit(0);
        }
        ::_exit(0);
    }
    // Reaping the child frees its pid. After a failed fork the pid is -1, which would make waitpid
    // wait for any child.
    if (child > 0) ::waitpid(child, nullptr, 0);
}

void leave_detached_grandchild(int ms, bool holding_output) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            // With these copies closed, a reader of a pipe on this output can see its end while
            // the grandchild still lives.
            if (!holding_output) {
                ::close(STDOUT_FILENO);
                ::close(STDERR_FILENO);
            }
            const timespec duration{ms / 1000, (ms % 1000) * 1'000'000L};
            ::nanosleep(&duration, nullptr);
            ::_exit(0);
        }
        ::_exit(0);
    }
    if (child > 0) ::waitpid(child, nullptr, 0);
}

void spend_cpu(int ms) {
    const auto cpu_ns = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    };
    // Widened before multiplying: 3000 ms is 3,000,000,000 ns, more than a 32-bit int holds.
    const std::int64_t until = cpu_ns() + static_cast<std::int64_t>(ms) * 1'000'000;
    // Reading the clock is a system call: read it now and then.
    while (cpu_ns() < until) {
        for (volatile unsigned spin = 0; spin < 100'000;) spin = spin + 1;
    }
}

void use_binary_standard_streams() {}

const int kill_signal = SIGKILL, pipe_signal = SIGPIPE;

const int race_repeats = 200;

std::string no_such_file_text() { return "No such file or directory"; }

std::string xml_problems(const std::string& document) {
    const process::ProcessResult r =
        process::run_process({XMLLINT_PATH, {"--noout", "-"}, {}}, document);
    if (r.code == 0) return "";
    return "xmllint exit " + std::to_string(r.code) + ": " + r.output.stderr_bytes;
}

std::string why_no_link_loops() { return ""; }

std::optional<int> inheritable_descriptors_on(const std::filesystem::path& file) {
    std::error_code ec;
    // The links under /proc/self/fd show resolved paths, so a path that goes through a symbolic
    // link would match none of them unless resolved too.
    const std::filesystem::path wanted = std::filesystem::canonical(file, ec);
    if (ec) return std::nullopt;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code unreadable;  // the listing's own descriptor is gone by now
        if (std::filesystem::read_symlink(entry.path(), unreadable) != wanted) continue;
        const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ++count;
    }
    if (ec) return std::nullopt;
    return count;
}

std::string with_file_size_limit(std::size_t bytes, const std::function<void()>& body) {
    rlimit before{};
    if (::getrlimit(RLIMIT_FSIZE, &before) != 0) return "getrlimit failed";
    rlimit limited = before;
    // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
    // again afterwards without privileges.
    limited.rlim_cur = bytes;
    // Past the limit a write fails with EFBIG instead of ending the process.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) return "setrlimit failed";
    body();
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    return "";
}

const std::size_t sqlite_longest_path = 504;
const bool sqlite_opens_the_spool_path = false;

const char* const temp_dir_variable = "TMPDIR";

void set_env(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

namespace {

constexpr uid_t nobody = 65534;
constexpr const char* setpriv = "/usr/bin/setpriv";

// Whether nobody can reach and run `program` (a build below a private home directory cannot).
bool nobody_can_run(const std::string& program) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because after setuid the process is no longer root and could not
        // change it. Dropping root cannot be undone, hence the forked child, whose exit code
        // carries the answer.
        const bool dropped = ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
        ::_exit(dropped && ::access(program.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace

std::string run_unprivileged(std::string& program, std::vector<std::string>& args,
                             const std::filesystem::path& dir) {
    if (::geteuid() != 0) return {};
    if (::access(setpriv, X_OK) != 0) return std::string("running as nobody needs ") + setpriv;
    if (!nobody_can_run(program)) return "nobody cannot run " + program;
    if (::chown(dir.c_str(), nobody, nobody) != 0)
        return "could not give " + dir.string() + " to nobody";
    // The old program becomes setpriv's last own argument, so it must be copied here before
    // `program` is overwritten: "/x/app" with {"-v"} becomes setpriv with {"--reuid=65534",
    // "--regid=65534", "--clear-groups", "/x/app", "-v"}.
    args.insert(args.begin(), {"--reuid=" + std::to_string(nobody),
                               "--regid=" + std::to_string(nobody), "--clear-groups", program});
    program = setpriv;
    return {};
}

}  // namespace test_platform
