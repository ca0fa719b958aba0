// The process runner against real children.
#include "process/process.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace {

using process::Command;
using process::run_process;

Command shell(const std::string& script) { return {"/bin/sh", {"-c", script}, {}}; }

TEST(Process, EnvironmentOverridesReplaceAndAddWhileTheRestIsInherited) {
    ::setenv("HOOK_CHAIN_INHERITED", "kept", 1);
    ::setenv("HOME", "/home/of/the/test", 1);
    Command command =
        shell(R"(printf '%s|%s|%s' "$HOME" "$HOOK_CHAIN_ADDED" "$HOOK_CHAIN_INHERITED")");
    command.env = {{"HOME", "/sandbox"}, {"HOOK_CHAIN_ADDED", "new"}};
    const auto result = run_process(command, "");
    EXPECT_EQ(result.output.stdout_bytes, "/sandbox|new|kept");
    EXPECT_EQ(result.code, 0);
}

TEST(Process, WorkingDirectoryIsOurs) {
    const auto result = run_process(shell("pwd -P"), "");
    EXPECT_EQ(result.output.stdout_bytes,
              std::filesystem::canonical(std::filesystem::current_path()).string() + "\n");
}

TEST(Process, ExitCodesAndSignals) {
    struct Row {
        std::string script;
        process::ExitCode code;
        int signal;
    };
    for (const Row& row : {Row{"exit 0", 0, 0}, Row{"exit 3", 3, 0}, Row{"exit 255", 255, 0},
                           Row{"kill -KILL $$", -1, SIGKILL}, Row{"kill -PIPE $$", -1, SIGPIPE},
                           Row{"kill -TERM $$", -1, SIGTERM}}) {
        const auto result = run_process(shell(row.script), "");
        EXPECT_EQ(result.code, row.code) << row.script;
        EXPECT_EQ(result.signal, row.signal) << row.script;
    }
    EXPECT_EQ(process::signal_name(SIGKILL), "SIGKILL");
    EXPECT_EQ(process::signal_name(SIGPIPE), "SIGPIPE");
    EXPECT_EQ(process::signal_name(0x7fff), "signal 32767");
}

TEST(Process, InputReachesTheChildAndItsStandardInputIsClosed) {
    const auto result = run_process(shell("cat; echo done >&2"), std::string("a\0b\n", 4));
    EXPECT_EQ(result.output.stdout_bytes, std::string("a\0b\n", 4));
    EXPECT_EQ(result.output.stderr_bytes, "done\n");
}

TEST(Process, ChildWritingNothingStillYieldsItsExitCode) {
    const auto result = run_process(shell("exit 7"), "");
    EXPECT_EQ(result.output.stdout_bytes, "");
    EXPECT_EQ(result.output.stderr_bytes, "");
    EXPECT_EQ(result.code, 7);
}

TEST(Process, SigpipeIsBackAtItsDefaultInTheChild) {
    // We ignore SIGPIPE; the child must not inherit that, or its writes to a closed pipe would
    // fail quietly instead of ending it as usual.
    const auto result = run_process({"/bin/grep", {"SigIgn", "/proc/self/status"}, {}}, "");
    EXPECT_EQ(result.code, 0);
    const std::string status = result.output.stdout_bytes;
    ASSERT_NE(status.find("SigIgn:"), std::string::npos);
    // Bit 13 (SIGPIPE) of the ignored mask must be clear.
    const unsigned long long ignored =
        std::stoull(status.substr(status.find(':') + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status;
}

TEST(Process, AChildThatStopsReadingIsJudgedByWhatItDid) {
    // Far more than a pipe holds, so the write is still going when the child closes its input.
    const std::string big(4 * 1024 * 1024, 'x');
    process::Child child =
        process::Child::spawn(shell("exec 0<&-; echo out; echo err >&2; exit 3"));
    EXPECT_LT(child.write_input(big), big.size());
    child.close_input();
    const process::ChildOutput output = child.read_outputs();
    EXPECT_EQ(output.stdout_bytes, "out\n");
    EXPECT_EQ(output.stderr_bytes, "err\n");
    EXPECT_EQ(child.wait().code, 3);
}

TEST(Process, AChildClosingItsInputAtOnceGetsTheSameResultEveryTime) {
    // Whether our small write lands before the child closes its end or after depends on
    // scheduling; the result must not.
    const std::string document(63, 'x');
    std::map<std::string, int> results;
    for (int i = 0; i < 200; ++i) {
        const auto result = run_process({STDIN_CLOSER_PATH, {}, {}}, document);
        ++results[result.output.stdout_bytes + "|" + result.output.stderr_bytes + "|" +
                  std::to_string(result.code)];
    }
    EXPECT_EQ(results, (std::map<std::string, int>{{"closed its input\n||0", 200}}));
}

TEST(Process, TwoMegabytesOnEachStreamInEitherOrderDoNotDeadlock) {
    for (const std::string order : {"out_first", "err_first"}) {
        const std::string script = order == "out_first"
                                       ? "head -c 2000000 /dev/zero; head -c 2000000 /dev/zero >&2"
                                       : "head -c 2000000 /dev/zero >&2; head -c 2000000 /dev/zero";
        const auto result = run_process(shell(script), "");
        EXPECT_EQ(result.output.stdout_bytes.size(), 2000000u) << order;
        EXPECT_EQ(result.output.stderr_bytes.size(), 2000000u) << order;
    }
}

TEST(Process, AGrandchildHoldingStandardOutputKeepsTheReadWaiting) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = run_process(shell("(sleep 0.5; echo late) & echo early"), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
    EXPECT_EQ(result.output.stdout_bytes, "early\nlate\n");
}

TEST(Process, ALimitAfterTheExitStopsWhatTheChildLeftHoldingItsOutput) {
    using namespace std::chrono_literals;
    const auto start = std::chrono::steady_clock::now();
    process::Child child = process::Child::spawn(shell("sleep 30 & echo early"));
    child.close_input();
    const process::ChildOutput output = child.read_outputs(300ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(output.held_after_exit);
    EXPECT_EQ(output.stdout_bytes, "early\n");
    EXPECT_EQ(child.wait().code, 0);
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 10s) << "the leftover sleep was not stopped";
}

TEST(Process, ALimitAfterTheExitDoesNotCutAChildThatIsStillRunning) {
    using namespace std::chrono_literals;
    process::Child child = process::Child::spawn(shell("sleep 0.5; echo late"));
    child.close_input();
    const process::ChildOutput output = child.read_outputs(100ms);
    EXPECT_FALSE(output.held_after_exit);
    EXPECT_EQ(output.stdout_bytes, "late\n");
    EXPECT_EQ(child.wait().code, 0);
}

TEST(Process, ConcurrentSpawnsNeverLeakPipeEndsIntoEachOther) {
    constexpr int threads = 8, per_thread = 40;
    std::vector<std::string> leaks;
    std::mutex mutex;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i) {
                const auto result = run_process({FD_REPORTER_PATH, {}, {}}, "");
                if (result.code != 0 || !result.output.stdout_bytes.empty()) {
                    std::lock_guard lock(mutex);
                    leaks.push_back(result.output.stdout_bytes + "/" + std::to_string(result.code));
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_TRUE(leaks.empty()) << leaks.size() << " children saw extra descriptors, e.g. "
                               << leaks.front();
}

TEST(Process, MissingExecutableIsASpawnErrorWithTheSystemsText) {
    try {
        run_process({"/nonexistent/kez", {}, {}}, "");
        FAIL() << "spawn should have failed";
    } catch (const process::SpawnError& e) {
        EXPECT_STREQ(e.what(), "/nonexistent/kez: No such file or directory");
    }
    try {
        run_process({"/dev/null", {}, {}}, "");
        FAIL() << "spawn should have failed";
    } catch (const process::SpawnError& e) {
        EXPECT_STREQ(e.what(), "/dev/null: Permission denied");
    }
}

}  // namespace

// A failed start names what is really missing: a script's interpreter rather than the script, a
// directory as such rather than a permission.
namespace spawn_errors {

struct Unstartable {
    const char* name;
    const char* first_line;  // the file's content; nullptr: the program is a directory
    const char* expected;    // after "<program>: "
};

class ProcessSpawnErrors : public testing::TestWithParam<Unstartable> {};

TEST_P(ProcessSpawnErrors, NameWhatCouldNotBeStarted) {
    const Unstartable row = GetParam();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("hook_chain_spawn_errors-" + std::to_string(::getpid()) + "-" + row.name);
    std::filesystem::create_directories(dir);
    std::filesystem::path program = dir / "kez";
    if (row.first_line == nullptr) {
        std::filesystem::create_directory(program);
    } else {
        std::ofstream(program, std::ios::binary) << row.first_line << "exit 0\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    std::string message;
    try {
        run_process({program.string(), {}, {}}, "");
    } catch (const process::SpawnError& e) {
        message = e.what();
    }
    std::filesystem::remove_all(dir);
    EXPECT_EQ(message, program.string() + ": " + row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProcessSpawnErrors,
    testing::Values(
        Unstartable{"windows_line_end", "#!/bin/sh\r\n",
                    "its interpreter /bin/sh\\r (named on its #! line) was not found; the line "
                    "ends in a carriage return: the script has Windows line ends"},
        Unstartable{"missing_interpreter", "#! /nonexistent/sh -e\n",
                    "its interpreter /nonexistent/sh (named on its #! line) was not found"},
        Unstartable{"directory", nullptr, "is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace spawn_errors
