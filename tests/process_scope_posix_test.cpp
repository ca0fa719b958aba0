// What a child leaves behind ends with its ProcessScope, through a cgroup and through the fallback
// that stops and kills what the process tree shows; and a child that stops is killed and reported,
// never waited on forever.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness/case_context.hpp"
#include "process/process.hpp"
#include "support/case_record.hpp"
#include "support/kez_run.hpp"
#include "support/step_error.hpp"
#include "test_child_command.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Live processes whose environment holds `tag` (a variable given to a child, which everything it
// starts inherits, whoever its parent is now).
std::vector<pid_t> processes_tagged(const std::string& tag) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_text(entry.path() / "environ").find(tag) == std::string::npos) continue;
        // A zombie holds no environment: whatever is read is a live process's.
        found.push_back(std::stoi(name));
    }
    return found;
}

std::string unique_tag() {
    std::random_device random;
    return "HOOK_CHAIN_SCOPE_TEST=" + std::to_string(::getpid()) + "-" + std::to_string(random());
}

struct Leftover {
    const char* name;
    // Run by /bin/sh with $1 the test child and $2 the file its leftover beats into: leaves
    // something running and exits at once.
    const char* script;
};

struct ScopeRow {
    process::ProcessScope::Cgroups cgroups;
    Leftover leftover;
};

std::uintmax_t beats(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

class ProcessScopeEnd : public testing::TestWithParam<ScopeRow> {};

TEST_P(ProcessScopeEnd, EndsWhatItsChildrenLeftRunning) {
    const ScopeRow row = GetParam();
    const bool with_cgroups = row.cgroups == process::ProcessScope::Cgroups::where_possible;
    if (with_cgroups && !process::why_no_cgroups().empty()) {
        GTEST_SKIP() << process::why_no_cgroups();
    }
    const TempDir dir;
    const fs::path beat = dir.path() / "beats";
    const std::string tag = unique_tag();
    process::ProcessScope scope(row.cgroups);
    process::Command command{
        "/bin/sh", {"-c", row.leftover.script, "sh", TEST_CHILD_PATH, beat.string()}, {}};
    command.env = {{tag.substr(0, tag.find('=')), tag.substr(tag.find('=') + 1)}};
    command.scope = &scope;
    const auto result = process::run_process(command, "");
    ASSERT_EQ(result.code, 0) << result.output.stderr_bytes;
    EXPECT_EQ(scope.uses_cgroups(), with_cgroups);
    // Left running: without end() it would go on.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (beats(beat) < 3 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(beats(beat), 3u) << "the child left nothing running";

    scope.end();
    const std::uintmax_t at_end = beats(beat);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(beats(beat), at_end) << "what the child left still runs";
    const std::vector<pid_t> left = processes_tagged(tag);
    EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first " << left.front();
}

const Leftover leftovers[] = {
    {"beater", "\"$1\" beat \"$2\" >/dev/null 2>&1 &"},
    {"beater_in_its_own_session", "setsid \"$1\" beat \"$2\" >/dev/null 2>&1 &"},
    {"forking_over_and_over", "\"$1\" fork-forever \"$2\" >/dev/null 2>&1 &"},
    {"forking_in_its_own_session", "setsid \"$1\" fork-forever \"$2\" >/dev/null 2>&1 &"},
};

INSTANTIATE_TEST_SUITE_P(
    Leftovers, ProcessScopeEnd,
    testing::Values(ScopeRow{process::ProcessScope::Cgroups::where_possible, leftovers[0]},
                    ScopeRow{process::ProcessScope::Cgroups::where_possible, leftovers[1]},
                    ScopeRow{process::ProcessScope::Cgroups::where_possible, leftovers[2]},
                    ScopeRow{process::ProcessScope::Cgroups::where_possible, leftovers[3]},
                    ScopeRow{process::ProcessScope::Cgroups::never, leftovers[0]},
                    ScopeRow{process::ProcessScope::Cgroups::never, leftovers[1]},
                    ScopeRow{process::ProcessScope::Cgroups::never, leftovers[2]},
                    ScopeRow{process::ProcessScope::Cgroups::never, leftovers[3]}),
    [](const auto& info) {
        return std::string(info.param.leftover.name) +
               (info.param.cgroups == process::ProcessScope::Cgroups::never ? "_without_cgroups"
                                                                            : "_in_cgroups");
    });

// A stopped child would hold its outputs open and never exit: it is killed, and the stop is
// reported, whether it stopped while its outputs were read or after it closed them. The stops a
// terminal sends (SIGTSTP, SIGTTIN) cannot stop it at all: the kernel drops them for a session
// leader's group, which no process outside the session watches over.
TEST(StoppedChild, IsKilledAndReportedNeverWaitedOnForever) {
    struct Row {
        const char* script;
        int stopped_by;  // 0: it was not stopped, and ends as usual
    };
    const Row rows[] = {{"kill -STOP $$", SIGSTOP},
                        {"exec >&- 2>&-; kill -STOP $$", SIGSTOP},
                        {"kill -TTIN $$", 0},
                        {"kill -TSTP $$", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        process::Child child = process::Child::spawn({"/bin/sh", {"-c", row.script}, {}});
        child.close_input();
        child.read_outputs();
        const process::ExitStatus status = child.wait();
        EXPECT_EQ(status.stopped_by, row.stopped_by);
        EXPECT_EQ(status.signal, row.stopped_by != 0 ? SIGKILL : 0);
        EXPECT_EQ(status.code, row.stopped_by != 0 ? -1 : 0);
    }
}

// A kez run that stops fails its step saying so, and its record says how it ended.
TEST(StoppedChild, AStoppedKezRunFailsItsStepSayingSo) {
    harness::CaseContext context;
    support::KezCall call{{"/bin/sh", {"-c", "kill -STOP $$"}, {}},
                          "",
                          "failed to spawn sh",
                          "failed to wait on sh",
                          &context};
    try {
        support::run_kez(std::move(call));
        FAIL() << "the run passed";
    } catch (const support::StepError& e) {
        EXPECT_STREQ(
            e.what(),
            "failed to wait on sh: it stopped (SIGSTOP) instead of ending, and was killed");
    }
    EXPECT_NE(support::CaseRecord::of(context).report().find(
                  "  ended: it stopped (SIGSTOP) instead of ending, and was killed"),
              std::string::npos)
        << support::CaseRecord::of(context).report();
}

// A session of its own: no controlling terminal to read from, so a prompt cannot stop it.
TEST(ChildSession, IsItsOwnWithoutATerminal) {
    const auto result =
        process::run_process({"/bin/sh",
                              {"-c",
                               "read -r pid comm state ppid group session rest < /proc/self/stat; "
                               "echo $pid $group $session; exec \"$0\" open-tty",
                               TEST_CHILD_PATH},
                              {}},
                             "");
    std::istringstream ids(result.output.stdout_bytes);
    long pid = 0, group = 0, session = 0;
    ids >> pid >> group >> session;
    EXPECT_EQ(group, pid) << result.output.stdout_bytes;
    EXPECT_EQ(session, pid) << result.output.stdout_bytes;
    EXPECT_NE(result.output.stdout_bytes.find("open-tty: No such device or address\n"),
              std::string::npos)
        << result.output.stdout_bytes;
}

}  // namespace
