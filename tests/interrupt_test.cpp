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

std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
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

// `program` in a process group of its own, its standard output going to `report`.
pid_t start_in_own_group(std::vector<std::string> args, std::vector<std::string> env,
                         const fs::path& report) {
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
                         const std::vector<std::string>& extra_args = {}) {
    SuiteProcess suite{-1, dir.path() / "report.txt", dir.path() / "report.xml"};
    std::vector<std::string> args{FAKE_SUITE_PATH, "--color", "never", "--junit",
                                  suite.junit.string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("TMPDIR=" + tmp.string());
    env.push_back(tag);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    suite.pid = start_in_own_group(args, env, suite.report);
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
};

void PrintTo(const Interrupt& interrupt, std::ostream* out) {
    *out << interrupt.name << (interrupt.to_group ? " to the process group" : " to the pid")
         << (interrupt.in_grandchild ? ", kez's grandchild hanging" : ", kez hanging");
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
    const SuiteProcess suite = start_suite(
        dir, tmp, tag,
        {interrupt.in_grandchild ? "FAKE_KEZ_HANG_IN_GRANDCHILD=1" : "FAKE_KEZ_DELAY_MS=600000"});
    // The suite, and per case a hanging kez or the grandchild it left.
    ASSERT_TRUE(eventually([&] { return processes_tagged(tag).size() >= 8; }, 30s))
        << "the seven kez children never all started";
    if (interrupt.in_grandchild) std::this_thread::sleep_for(500ms);

    ::kill(interrupt.to_group ? -suite.pid : suite.pid, interrupt.signal);
    const int status = wait_for(suite, 30s);
    const std::string report = read_text(suite.report);

    EXPECT_EQ(status, 128 + interrupt.signal) << report;
    EXPECT_EQ(entries_in(tmp), 0u) << "sandboxes were left behind";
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
                    Interrupt{"SIGTERM", SIGTERM, false, true}),
    [](const auto& info) {
        return std::string(info.param.name) +
               (info.param.to_group ? "_to_the_process_group" : "_to_the_pid") +
               (info.param.in_grandchild ? "_grandchild_hangs" : "");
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
    EXPECT_EQ(entries_in(tmp), 0u);
    EXPECT_EQ(occurrences(report, "interrupted by SIGTERM while running"), 1u) << report;
    EXPECT_EQ(occurrences(report, "not started: the run was interrupted by SIGTERM"), 6u) << report;
}

TEST(InterruptedRun, ASecondInterruptEndsTheProgramAtOnce) {
    const TempDir dir;
    const fs::path output = dir.path() / "output.txt";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    const SuiteProcess target{start_in_own_group({INTERRUPT_TARGET_PATH}, env, output), output, {}};
    ASSERT_TRUE(eventually([&] { return read_text(output) == "watching\n"; }, 10s));

    ::kill(target.pid, SIGINT);
    ASSERT_TRUE(eventually([&] { return read_text(output) == "watching\nfirst SIGINT\n"; }, 10s));
    std::this_thread::sleep_for(100ms);
    int status = 0;
    EXPECT_EQ(::waitpid(target.pid, &status, WNOHANG), 0) << "the first interrupt ended it";

    ::kill(target.pid, SIGINT);
    EXPECT_EQ(wait_for(target, 10s), 128 + SIGINT);
}

}  // namespace
