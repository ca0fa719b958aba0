// The process runner on POSIX only: signals, and what a child inherits from us.
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process/process.hpp"
#include "test_child_command.hpp"

namespace {

using process::run_process;

process::Command shell(const std::string& script) { return {"/bin/sh", {"-c", script}, {}}; }

TEST(PosixProcess, ChildrenEndedBySignalsReportTheSignal) {
    struct Row {
        std::string script;
        int signal;
    };
    for (const Row& row : {Row{"kill -KILL $$", SIGKILL}, Row{"kill -PIPE $$", SIGPIPE},
                           Row{"kill -TERM $$", SIGTERM}}) {
        const auto result = run_process(shell(row.script), "");
        EXPECT_EQ(result.code, -1) << row.script;
        EXPECT_EQ(result.signal, row.signal) << row.script;
    }
    EXPECT_EQ(process::signal_name(SIGKILL), "SIGKILL");
    EXPECT_EQ(process::signal_name(SIGPIPE), "SIGPIPE");
    EXPECT_EQ(process::signal_name(0x7fff), "signal 32767");
}

TEST(PosixProcess, SigpipeIsBackAtItsDefaultInTheChild) {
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

TEST(PosixProcess, ConcurrentSpawnsNeverLeakPipeEndsIntoEachOther) {
    constexpr int threads = 8, per_thread = 40;
    std::vector<std::string> leaks;
    std::mutex mutex;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i) {
                const auto result = run_process(test_child({"fds"}), "");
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

TEST(PosixProcess, MissingExecutableIsASpawnErrorWithTheSystemsText) {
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
