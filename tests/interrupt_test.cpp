// Interrupting a run: the suite, built against the kez double told to hang, is sent the signals a
// terminal or a CI runner sends. Every kez child must be stopped, every sandbox removed, the
// reports written with the running cases marked as interrupted, and the exit status 128 + signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_platform.hpp"
#include "test_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Pids of the processes whose environment holds `tag` (our own children and everything they
// started, whoever their parent is now).
std::vector<pid_t> processes_tagged(const std::string& tag) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string environment = read_text(entry.path() / "environ");
        if (environment.find(tag) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

// What is left under `dir`, one entry a line with its kind (empty when nothing is), so a failure
// says what was left and not only that something was.
std::string left_in(const fs::path& dir) {
    std::string left;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        const char* kind = fs::is_directory(status)      ? "directory"
                           : fs::is_symlink(status)      ? "link"
                           : fs::is_regular_file(status) ? "file"
                                                         : "other";
        left += "  " + fs::relative(it->path(), dir).string() + " (" + kind + ")\n";
    }
    if (ec) left += "  (listing stopped: " + ec.message() + ")\n";
    return left;
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The suite in a process group of its own, its report going to a file, in a private TMPDIR.
struct SuiteProcess {
    pid_t pid = -1;
    fs::path report, junit;
};

// `program` in a process group of its own, its standard output (and with `with_stderr` its
// standard error) going to `report`.
pid_t start_in_own_group(std::vector<std::string> args, std::vector<std::string> env,
                         const fs::path& report, bool with_stderr = false) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (with_stderr) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw std::runtime_error("could not start " + args[0]);
    return pid;
}

SuiteProcess start_suite(const TempDir& dir, const fs::path& tmp, const std::string& tag,
                         const std::vector<std::string>& extra_env,
                         const std::vector<std::string>& extra_args = {},
                         bool with_stderr = false) {
    SuiteProcess suite{-1, dir.path() / "report.txt", dir.path() / "report.xml"};
    std::vector<std::string> args{FAKE_SUITE_PATH, "--color", "never", "--junit",
                                  suite.junit.string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("TMPDIR=" + tmp.string());
    env.push_back(tag);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    suite.pid = start_in_own_group(args, env, suite.report, with_stderr);
    return suite;
}

// The exit status, or -1 when the suite did not end within the limit (it is then killed).
int wait_for(const SuiteProcess& suite, std::chrono::milliseconds limit) {
    int status = 0;
    const bool ended =
        eventually([&] { return ::waitpid(suite.pid, &status, WNOHANG) == suite.pid; }, limit);
    if (!ended) {
        ::kill(-suite.pid, SIGKILL);
        ::waitpid(suite.pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct Interrupt {
    const char* name;
    int signal;
    bool to_group;  // Ctrl-C at a terminal signals the whole foreground process group
    // Where every kez call hangs: in kez itself, or in a process it left holding its outputs.
    bool in_grandchild = false;
    // Each kez call also leaves a process in a session of its own, which holds nothing.
    bool setsid_grandchild = false;
};

void PrintTo(const Interrupt& interrupt, std::ostream* out) {
    *out << interrupt.name << (interrupt.to_group ? " to the process group" : " to the pid")
         << (interrupt.in_grandchild ? ", kez's grandchild hanging" : ", kez hanging")
         << (interrupt.setsid_grandchild ? ", a grandchild in its own session" : "");
}

class InterruptedRun : public testing::TestWithParam<Interrupt> {};

TEST_P(InterruptedRun, StopsTheChildrenRemovesTheSandboxesAndStillReports) {
    const Interrupt interrupt = GetParam();
    const TempDir dir;
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directory(tmp);
    const std::string tag =
        "HOOK_CHAIN_INTERRUPT_TEST=" + std::to_string(::getpid()) + "-" + interrupt.name;
    // Every kez call hangs, so all seven cases are waiting for kez when the interrupt comes.
    std::vector<std::string> env{interrupt.in_grandchild ? "FAKE_KEZ_HANG_IN_GRANDCHILD=1"
                                                         : "FAKE_KEZ_DELAY_MS=600000"};
    if (interrupt.setsid_grandchild) env.push_back("FAKE_KEZ_SETSID_GRANDCHILD=600000");
    const SuiteProcess suite = start_suite(dir, tmp, tag, env);
    // The suite, and per case a hanging kez or the grandchild it left (and the detached one).
    const std::size_t expected = interrupt.setsid_grandchild ? 15 : 8;
    ASSERT_TRUE(eventually([&] { return processes_tagged(tag).size() >= expected; }, 30s))
        << "the seven kez children never all started";
    if (interrupt.in_grandchild) std::this_thread::sleep_for(500ms);

    ::kill(interrupt.to_group ? -suite.pid : suite.pid, interrupt.signal);
    const int status = wait_for(suite, 30s);
    const std::string report = read_text(suite.report);

    EXPECT_EQ(status, 128 + interrupt.signal) << report;
    EXPECT_EQ(left_in(tmp), "") << "sandboxes were left behind\n" << report;
    EXPECT_TRUE(eventually([&] { return processes_tagged(tag).empty(); }, 5s))
        << processes_tagged(tag).size() << " processes of the run are still alive";
    // A case whose kez had done its work before it was stopped may still pass honestly; none may
    // fail as if kez were at fault.
    const std::size_t interrupted = occurrences(report, "\nINTERRUPTED ");
    EXPECT_EQ(occurrences(report, "\nFAILED "), 0u) << report;
    EXPECT_EQ(occurrences(report, "\nok ") + interrupted, 7u) << report;
    if (!interrupt.in_grandchild) {
        EXPECT_EQ(interrupted, 7u) << report;
    }
    EXPECT_NE(report.find("interrupted by " + std::string(interrupt.name) + ", " +
                          std::to_string(interrupted)),
              std::string::npos)
        << report;
    const std::string junit = read_text(suite.junit);
    EXPECT_NE(junit.find("errors=\"" + std::to_string(interrupted) + "\""), std::string::npos)
        << junit;
    EXPECT_EQ(occurrences(junit, "type=\"interrupted\""), interrupted) << junit;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedRun,
    testing::Values(Interrupt{"SIGINT", SIGINT, true}, Interrupt{"SIGINT", SIGINT, false},
                    Interrupt{"SIGTERM", SIGTERM, false}, Interrupt{"SIGHUP", SIGHUP, false},
                    Interrupt{"SIGQUIT", SIGQUIT, false}, Interrupt{"SIGQUIT", SIGQUIT, true},
                    Interrupt{"SIGTERM", SIGTERM, false, true},
                    Interrupt{"SIGTERM", SIGTERM, false, true, true}),
    [](const auto& info) {
        return std::string(info.param.name) +
               (info.param.to_group ? "_to_the_process_group" : "_to_the_pid") +
               (info.param.in_grandchild ? "_grandchild_hangs" : "") +
               (info.param.setsid_grandchild ? "_setsid_grandchild" : "");
    });

TEST(InterruptedRun, CasesNotYetStartedAreReportedAndNeverRun) {
    const TempDir dir;
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directory(tmp);
    const std::string tag = "HOOK_CHAIN_INTERRUPT_TEST=" + std::to_string(::getpid()) + "-serial";
    const SuiteProcess suite =
        start_suite(dir, tmp, tag, {"FAKE_KEZ_DELAY_MS=600000"}, {"--test-threads", "1"});
    // The suite itself and the first case's kez.
    ASSERT_TRUE(eventually([&] { return processes_tagged(tag).size() >= 2; }, 30s));

    ::kill(suite.pid, SIGTERM);
    const int status = wait_for(suite, 30s);
    const std::string report = read_text(suite.report);

    EXPECT_EQ(status, 128 + SIGTERM) << report;
    EXPECT_EQ(left_in(tmp), "");
    EXPECT_EQ(occurrences(report, "interrupted by SIGTERM while running"), 1u) << report;
    EXPECT_EQ(occurrences(report, "not started: the run was interrupted by SIGTERM"), 6u) << report;
}

// A second interrupt gives the program a moment to write what it knows, and ends it after that; a
// third ends it at once.
TEST(InterruptedRun, ASecondInterruptEndsTheProgramAfterAGraceAndAThirdAtOnce) {
    for (const bool third : {false, true}) {
        const TempDir dir;
        const fs::path output = dir.path() / "output.txt";
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        const SuiteProcess target{
            start_in_own_group({INTERRUPT_TARGET_PATH}, env, output), output, {}};
        ASSERT_TRUE(eventually([&] { return read_text(output) == "watching\n"; }, 10s));

        ::kill(target.pid, SIGINT);
        ASSERT_TRUE(
            eventually([&] { return read_text(output) == "watching\nfirst SIGINT\n"; }, 10s));
        std::this_thread::sleep_for(100ms);
        int status = 0;
        EXPECT_EQ(::waitpid(target.pid, &status, WNOHANG), 0) << "the first interrupt ended it";

        ::kill(target.pid, SIGTERM);
        ASSERT_TRUE(eventually(
            [&] { return read_text(output) == "watching\nfirst SIGINT\nsecond SIGTERM\n"; }, 10s));
        if (third) {
            ::kill(target.pid, SIGQUIT);
            EXPECT_EQ(wait_for(target, 2s), 128 + SIGINT);
        } else {
            EXPECT_EQ(::waitpid(target.pid, &status, WNOHANG), 0) << "no grace was given";
            EXPECT_EQ(wait_for(target, 10s), 128 + SIGINT);
        }
    }
}

// What a child leaves behind comes to the suite when it ends, and is reaped: it never stays a
// zombie for the rest of the run.
TEST(InheritedProcesses, AreReapedWhenTheyEnd) {
    const TempDir dir;
    const fs::path output = dir.path() / "output.txt";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    const SuiteProcess target{
        start_in_own_group({INTERRUPT_TARGET_PATH, "orphan"}, env, output), output, {}};
    ASSERT_TRUE(eventually(
        [&] {
            return read_text(output).ends_with("\n") &&
                   read_text(output).find("orphan ") != std::string::npos;
        },
        10s))
        << read_text(output);
    const std::string text = read_text(output);
    const pid_t orphan = std::stoi(text.substr(text.find("orphan ") + 7));
    ASSERT_GT(orphan, 0) << text;
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(orphan)); }, 10s))
        << "process " << orphan << " left by the child is still there: "
        << read_text("/proc/" + std::to_string(orphan) + "/stat");
    ::kill(-target.pid, SIGKILL);
    wait_for(target, 10s);
}

// A kez that signals the pid in its agent's info.json (the suite's own) ends nothing: confined, the
// kernel refuses the signal; unconfined, the suite tells it from an interrupt by its sender and
// notes it in the report of the case whose kez sent it, once however often it came. A sender that
// is gone before the suite can look at it, or one that queued the signal under a forged pid, ends
// nothing either.
struct SignalToListener {
    const char* name;
    int signal;
    const char* from;  // FAKE_KEZ_SIGNAL_FROM: "" (kez itself), grandchild, helper or queued
    bool confined;
    int times = 1;
};

class SignalFromKez : public testing::TestWithParam<SignalToListener> {};

TEST_P(SignalFromKez, IsNotedAndLeavesTheRunIntact) {
    const SignalToListener row = GetParam();
    const TempDir dir;
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directory(tmp);
    const std::string tag = "HOOK_CHAIN_INTERRUPT_TEST=" + std::to_string(::getpid()) +
                            "-listener-" + row.name + "-" + row.from;
    const std::vector<std::string> env{"FAKE_KEZ_SIGNAL_LISTENER=" + std::to_string(row.signal),
                                       "FAKE_KEZ_SIGNAL_FROM=" + std::string(row.from),
                                       "FAKE_KEZ_SIGNAL_TIMES=" + std::to_string(row.times)};
    std::vector<std::string> args;
    if (!row.confined) args.push_back("--no-confine");
    const SuiteProcess suite = start_suite(dir, tmp, tag, env, args, true);
    const int status = wait_for(suite, 120s);
    const std::string report = read_text(suite.report);

    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(occurrences(report, "\nok "), 7u) << report;
    EXPECT_EQ(left_in(tmp), "");
    const std::string junit = read_text(suite.junit);
    EXPECT_NE(junit.find("errors=\"0\""), std::string::npos) << junit;
    const std::string note = "note: " + std::string(row.name) + " from pid ";
    const std::string from(row.from);
    if (row.confined) {
        EXPECT_EQ(occurrences(report, std::string(row.name) + " from pid "), 0u)
            << "the kernel should have refused the signal\n"
            << report;
    } else if (from.empty()) {
        // Signals of one kind sent while one is pending merge into one, so not every send shows;
        // those that do make one line per case.
        EXPECT_GE(occurrences(report, note), 1u) << report;
        EXPECT_LE(occurrences(report, note), 7u) << report;
        EXPECT_NE(junit.find("<system-err>" + std::string(row.name) + " from pid "),
                  std::string::npos)
            << junit;
        if (row.times > 1) {
            EXPECT_NE(report.find(" times in all\n"), std::string::npos) << report;
        }
    } else if (from == "queued") {
        EXPECT_EQ(occurrences(report, "queued by a process claiming to be 1 reached the suite"), 1u)
            << report;
    }
    EXPECT_TRUE(eventually([&] { return processes_tagged(tag).empty(); }, 5s));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalFromKez,
                         testing::Values(SignalToListener{"SIGUSR1", SIGUSR1, "", false},
                                         SignalToListener{"SIGUSR2", SIGUSR2, "", false},
                                         SignalToListener{"SIGALRM", SIGALRM, "", false},
                                         SignalToListener{"SIGTERM", SIGTERM, "", false},
                                         SignalToListener{"SIGINT", SIGINT, "", false},
                                         SignalToListener{"SIGHUP", SIGHUP, "", false},
                                         SignalToListener{"SIGQUIT", SIGQUIT, "", false},
                                         SignalToListener{"SIGTSTP", SIGTSTP, "", false},
                                         SignalToListener{"SIGUSR1", SIGUSR1, "grandchild", false},
                                         SignalToListener{"SIGTERM", SIGTERM, "grandchild", false},
                                         SignalToListener{"SIGTERM", SIGTERM, "helper", false, 3},
                                         SignalToListener{"SIGTERM", SIGTERM, "queued", false, 3},
                                         SignalToListener{"SIGTSTP", SIGTSTP, "queued", false},
                                         SignalToListener{"SIGUSR1", SIGUSR1, "", false, 200},
                                         SignalToListener{"SIGTERM", SIGTERM, "", true},
                                         SignalToListener{"SIGTERM", SIGTERM, "grandchild", true},
                                         SignalToListener{"SIGTERM", SIGTERM, "helper", true, 3}),
                         [](const auto& info) {
                             const SignalToListener& row = info.param;
                             std::string name = row.name;
                             if (*row.from != '\0') name += std::string("_from_") + row.from;
                             if (row.times > 1) name += "_" + std::to_string(row.times) + "_times";
                             return name + (row.confined ? "_confined" : "_unconfined");
                         });

// A kez that attaches to the suite with ptrace (as a user of the same uid may) could change what it
// reports: the suite refuses tracing, and confinement refuses it too. The double fails its run when
// it could attach.
TEST(TracingTheSuite, IsRefusedConfinedOrNot) {
    for (const bool confined : {true, false}) {
        SCOPED_TRACE(confined ? "confined" : "unconfined");
        const TempDir dir;
        const fs::path tmp = dir.path() / "tmp";
        fs::create_directory(tmp);
        const std::string tag = "HOOK_CHAIN_INTERRUPT_TEST=" + std::to_string(::getpid()) +
                                "-trace-" + (confined ? "confined" : "unconfined");
        std::vector<std::string> args;
        if (!confined) args.push_back("--no-confine");
        const SuiteProcess suite = start_suite(dir, tmp, tag, {"FAKE_KEZ_TRACE_LISTENER=1"}, args);
        const int status = wait_for(suite, 120s);
        const std::string report = read_text(suite.report);
        EXPECT_EQ(status, 0) << report;
        EXPECT_EQ(occurrences(report, "\nok "), 7u) << report;
    }
}

// What kez leaves in a session of its own ends with the run, even one that ends normally.
TEST(DetachedLeftovers, EndWithTheRun) {
    const TempDir dir;
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directory(tmp);
    const std::string tag = "HOOK_CHAIN_INTERRUPT_TEST=" + std::to_string(::getpid()) + "-setsid";
    const SuiteProcess suite = start_suite(dir, tmp, tag, {"FAKE_KEZ_SETSID_GRANDCHILD=600000"});
    const int status = wait_for(suite, 120s);
    EXPECT_EQ(status, 0) << read_text(suite.report);
    EXPECT_TRUE(eventually([&] { return processes_tagged(tag).empty(); }, 5s))
        << processes_tagged(tag).size() << " processes kez left are still alive";
}

// Interrupted while kez_contract waits out its bound for a process that holds kez's output: the
// wait was cut short, so the case proves nothing and is interrupted, never passed.
TEST(InterruptedRun, ACaseWhoseBoundedWaitWasCutIsInterruptedNotPassed) {
    const TempDir dir;
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directory(tmp);
    const std::string tag = "HOOK_CHAIN_INTERRUPT_TEST=" + std::to_string(::getpid()) + "-bound";
    std::vector<std::string> args{CONTRACT_FAKE_SUITE_PATH,
                                  "--color",
                                  "never",
                                  "--junit",
                                  (dir.path() / "report.xml").string(),
                                  "--exact",
                                  "no_process_outlives_kez_holding_its_output"};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("TMPDIR=" + tmp.string());
    env.push_back(tag);
    env.push_back("FAKE_KEZ_HANG_IN_GRANDCHILD=1");
    const SuiteProcess suite{start_in_own_group(args, env, dir.path() / "report.txt"),
                             dir.path() / "report.txt", dir.path() / "report.xml"};
    // The suite and the three holders kez left; the bound (3 s) runs from kez's exit.
    ASSERT_TRUE(eventually([&] { return processes_tagged(tag).size() >= 4; }, 30s));
    std::this_thread::sleep_for(300ms);

    ::kill(suite.pid, SIGINT);
    const int status = wait_for(suite, 30s);
    const std::string report = read_text(suite.report);
    EXPECT_EQ(status, 128 + SIGINT) << report;
    EXPECT_NE(report.find("INTERRUPTED no_process_outlives_kez_holding_its_output"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("ok      no_process_outlives"), std::string::npos) << report;
    EXPECT_EQ(occurrences(read_text(suite.junit), "type=\"interrupted\""), 1u);
    EXPECT_EQ(left_in(tmp), "");
}

// With no thread to be had (one process allowed to a user who runs nothing else), options that
// run no case still work, and a run says it cannot watch for interrupts and goes on.
TEST(NoThreadToSpare, ListAndHelpWorkAndARunSaysWhatItCannotDo) {
    const TempDir dir;
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--list"}, std::vector<std::string>{"--help"},
          std::vector<std::string>{"--exact", "hook_check_clears_idle_ready"}}) {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the suite as a user of its own";
        std::string program = FAKE_SUITE_PATH;
        std::vector<std::string> args = options;
        const std::string why_not = test_platform::run_unprivileged(program, args, dir.path());
        if (!why_not.empty()) GTEST_SKIP() << why_not;
        // A user id nobody else uses, so no process of another run counts against the limit.
        const uid_t user = 70000 + static_cast<uid_t>(::getpid() % 10000);
        ASSERT_EQ(::chown(dir.path().c_str(), user, user), 0);
        args[0] = "--reuid=" + std::to_string(user);
        args[1] = "--regid=" + std::to_string(user);
        args.insert(args.begin(), {"/usr/bin/prlimit", "--nproc=1:1", program});
        std::vector<std::string> env;
        // LeakSanitizer checks at exit from a thread of its own, which the limit forbids.
        bool leak_check_off = false;
        for (char** e = environ; *e != nullptr; ++e) {
            env.emplace_back(*e);
            if (env.back().starts_with("ASAN_OPTIONS=")) {
                env.back() += ":detect_leaks=0";
                leak_check_off = true;
            }
        }
        if (!leak_check_off) env.push_back("ASAN_OPTIONS=detect_leaks=0");
        env.push_back("TMPDIR=" + dir.path().string());
        const fs::path out = dir.path() / "out.txt";
        const SuiteProcess suite{start_in_own_group(args, env, out, true), out, {}};
        const int status = wait_for(suite, 60s);
        const std::string report = read_text(out);
        if (options.front() == "--list") {
            EXPECT_EQ(status, 0);
            EXPECT_NE(report.find("hook_check_clears_idle_ready\n"), std::string::npos) << report;
        } else if (options.front() == "--help") {
            EXPECT_EQ(status, 0);
            EXPECT_NE(report.find("--junit"), std::string::npos) << report;
        } else {
            // No thread for the case either: it fails saying so, and the report is complete.
            EXPECT_EQ(status, 101) << report;
            EXPECT_NE(report.find("could not start the thread that watches for interrupts"),
                      std::string::npos)
                << report;
            EXPECT_NE(report.find("could not start a thread for this case"), std::string::npos)
                << report;
        }
    }
}

}  // namespace
