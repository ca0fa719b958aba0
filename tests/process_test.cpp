// The process runner against real children.
#include "process/process.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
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
    };
    for (const Row& row :
         {Row{"exit 0", 0}, Row{"exit 3", 3}, Row{"exit 255", 255}, Row{"kill -KILL $$", -1},
          Row{"kill -PIPE $$", -1}, Row{"kill -TERM $$", -1}}) {
        EXPECT_EQ(run_process(shell(row.script), "").code, row.code) << row.script;
    }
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

TEST(Process, ChildClosingStandardInputMakesALargeWriteFailAndWeSurvive) {
    const std::string big(4 * 1024 * 1024, 'x');
    try {
        run_process(shell("exec 0<&-; sleep 0.1"), big);
        FAIL() << "the write should have failed";
    } catch (const process::PipeError& e) {
        EXPECT_STREQ(e.what(), "Broken pipe");
    }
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
        EXPECT_STREQ(e.what(), "No such file or directory");
    }
    try {
        run_process({"/dev/null", {}, {}}, "");
        FAIL() << "spawn should have failed";
    } catch (const process::SpawnError& e) {
        EXPECT_STREQ(e.what(), "Permission denied");
    }
}

}  // namespace
