// The process runner against real children, on every platform: the test child (test_child.hpp)
// does what each test needs. What only one platform has is in process_posix_test.cpp and
// process_windows_test.cpp.
#include "process/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "test_child_command.hpp"
#include "test_platform.hpp"

namespace {

using namespace std::chrono_literals;
using process::run_process;

TEST(Process, EnvironmentOverridesReplaceAndAddWhileTheRestIsInherited) {
    // Both are set in the test's own environment: one for the child to inherit, the other so that
    // the override of HOME has a value to replace.
    test_platform::set_env("HOOK_CHAIN_INHERITED", "kept");
    test_platform::set_env("HOME", "/home/of/the/test");
    // The test child takes its arguments as steps, in order: env writes a variable's value and out
    // writes the given text, which yields three values with | between them.
    process::Command command = test_child({"env", "HOME", "out", "|", "env", "HOOK_CHAIN_ADDED",
                                           "out", "|", "env", "HOOK_CHAIN_INHERITED"});
    command.env = {{"HOME", "/sandbox"}, {"HOOK_CHAIN_ADDED", "new"}};
    const auto result = run_process(command, "");
    EXPECT_EQ(result.output.stdout_bytes, "/sandbox|new|kept");
    EXPECT_EQ(result.code, 0);
}

TEST(Process, WorkingDirectoryIsOurs) {
    const std::string dir = run_process(test_child({"cwd"}), "").output.stdout_bytes;
    // The child's bytes are taken as UTF-8, so a directory name beyond ASCII compares equal
    // whatever the platform's narrow encoding is.
    EXPECT_EQ(std::filesystem::path(std::u8string(dir.begin(), dir.end())),
              std::filesystem::current_path());
}

TEST(Process, ExitCodesReachUsWithNoSignal) {
    // 255 is the largest code that a POSIX exit status can carry to a waiting parent.
    for (const process::ExitCode code : {0, 3, 255}) {
        const auto result = run_process(test_child({"exit", std::to_string(code)}), "");
        EXPECT_EQ(result.code, code);
        EXPECT_EQ(result.signal, 0) << code;
    }
}

TEST(Process, InputReachesTheChildAndItsStandardInputIsClosed) {
    // The err step comes after cat, which reads up to the end of its input, so "done" appears only
    // if run_process closes that input. The length of 6 keeps the zero byte in the string, and the
    // \r\n would show a translation of line ends.
    const auto result =
        run_process(test_child({"cat", "err", "done\n"}), std::string("a\0b\r\n\n", 6));
    EXPECT_EQ(result.output.stdout_bytes, std::string("a\0b\r\n\n", 6));
    EXPECT_EQ(result.output.stderr_bytes, "done\n");
}

// Empty outputs must be neither an error nor a reason to lose the code.
TEST(Process, ChildWritingNothingStillYieldsItsExitCode) {
    const auto result = run_process(test_child({"exit", "7"}), "");
    EXPECT_EQ(result.output.stdout_bytes, "");
    EXPECT_EQ(result.output.stderr_bytes, "");
    EXPECT_EQ(result.code, 7);
}

TEST(Process, AChildThatStopsReadingIsJudgedByWhatItDid) {
    // Far more than a pipe holds, so the write is still going when the child closes its input.
    const std::string big(4 * 1024 * 1024, 'x');
    // Uses Child directly, since run_process does not show how much of the input was written.
    process::Child child = process::Child::spawn(
        test_child({"close-stdin", "out", "out\n", "err", "err\n", "exit", "3"}));
    // The write ends early with a smaller count when the child closes its end; it neither throws
    // nor ends the test by a signal.
    EXPECT_LT(child.write_input(big), big.size());
    // The order used with Child throughout: close the input, read the outputs to their end, then
    // wait. Waiting first could hang on a child that is blocked writing to a full pipe.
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
    const int runs = test_platform::race_repeats;
    // Counts the runs for each distinct result, so a single run that differs adds a second key and
    // shows in the failure message.
    std::map<std::string, int> results;
    for (int i = 0; i < runs; ++i) {
        const auto result =
            run_process(test_child({"close-stdin", "out", "closed its input\n"}), document);
        ++results[result.output.stdout_bytes + "|" + result.output.stderr_bytes + "|" +
                  std::to_string(result.code)];
    }
    // The key is standard output, an empty standard error and the code 0, joined by |.
    EXPECT_EQ(results, (std::map<std::string, int>{{"closed its input\n||0", runs}}));
}

// Each stream gets far more than a pipe holds. A runner that read one stream to its end before the
// other would wait on it while the child is blocked writing to the other; trying both orders
// catches that whichever stream is read first.
TEST(Process, TwoMegabytesOnEachStreamInEitherOrderDoNotDeadlock) {
    for (const std::string first : {"out", "err"}) {
        const std::string second = first == "out" ? "err" : "out";
        const auto result =
            run_process(test_child({"zeros", "2000000", first, "zeros", "2000000", second}), "");
        EXPECT_EQ(result.output.stdout_bytes.size(), 2000000u) << first;
        EXPECT_EQ(result.output.stderr_bytes.size(), 2000000u) << first;
    }
}

TEST(Process, EachOutputIsKeptUpToTheLimitAndTheRestCounted) {
    struct Row {
        // Bytes written to each output, and the limit, which applies to each output separately.
        std::size_t out, err, keep;
    };
    // Below, at and above the limit, on either output, with reads that end past it mid-buffer.
    for (const Row& row : {Row{1000, 0, 1000}, Row{3000000, 10, 1000}, Row{10, 3000000, 65537},
                           Row{2500000, 2500000, 1000000}}) {
        process::Child child = process::Child::spawn(test_child(
            {"zeros", std::to_string(row.out), "out", "zeros", std::to_string(row.err), "err"}));
        child.close_input();
        // No time limit is given here, only the limit on the bytes kept.
        const process::ChildOutput output = child.read_outputs(std::nullopt, row.keep);
        EXPECT_EQ(child.wait().code, 0);
        const std::string what = std::to_string(row.out) + "/" + std::to_string(row.err);
        // For 3000000 bytes against a limit of 1000, 1000 are kept and 2999000 counted as left
        // out, while the 10 bytes on the other output are kept whole. At exactly 1000 nothing is
        // left out.
        EXPECT_EQ(output.stdout_bytes, std::string(std::min(row.out, row.keep), '\0')) << what;
        EXPECT_EQ(output.stderr_bytes, std::string(std::min(row.err, row.keep), '\0')) << what;
        EXPECT_EQ(output.stdout_left_out, row.out - std::min(row.out, row.keep)) << what;
        EXPECT_EQ(output.stderr_left_out, row.err - std::min(row.err, row.keep)) << what;
        // What is kept never takes more memory than the limit, whatever came after it.
        EXPECT_LE(output.stdout_bytes.capacity(), std::max<std::size_t>(row.keep, 15)) << what;
    }
}

// The spawn step hands the steps after it to a grandchild that inherits the output. The read ends
// when the last holder closes it, so "late" is still collected although the child itself has
// exited.
TEST(Process, AGrandchildHoldingStandardOutputKeepsTheReadWaiting) {
    const auto start = std::chrono::steady_clock::now();
    const auto result =
        run_process(test_child({"out", "early\n", "spawn", "sleep", "500", "out", "late\n"}), "");
    // Slightly less than the 500 ms sleep, to leave room for coarse timers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
    EXPECT_EQ(result.output.stdout_bytes, "early\nlate\n");
}

TEST(Process, ALimitAfterTheExitStopsWhatTheChildLeftHoldingItsOutput) {
    const auto start = std::chrono::steady_clock::now();
    process::Child child = process::Child::spawn(
        test_child({"out", "early\n", "spawn", "sleep", "30000", "out", "late"}));
    child.close_input();
    // The 300 ms count from the child's exit. The grandchild would hold the output for 30 s, so
    // the read gives up on it, sets held_after_exit and returns what had arrived by then.
    const process::ChildOutput output = child.read_outputs(300ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(output.held_after_exit);
    EXPECT_EQ(output.stdout_bytes, "early\n");
    EXPECT_EQ(child.wait().code, 0);
    EXPECT_GE(waited, 300ms);
    // Far below the 30 s sleep, so passing means the read did not wait for the grandchild to
    // finish.
    EXPECT_LT(waited, 10s) << "the leftover child was not stopped";
}

TEST(Process, ALimitAfterTheExitDoesNotCutAChildThatIsStillRunning) {
    process::Child child = process::Child::spawn(test_child({"sleep", "500", "out", "late\n"}));
    child.close_input();
    // The child sleeps five times as long as this limit, but it has not exited, so the limit is
    // not yet running and the late output arrives in full.
    const process::ChildOutput output = child.read_outputs(100ms);
    EXPECT_FALSE(output.held_after_exit);
    EXPECT_EQ(output.stdout_bytes, "late\n");
    EXPECT_EQ(child.wait().code, 0);
}

TEST(Process, ConcurrentSpawnsDoNotKeepEachOthersOutputsOpen) {
    // Slow children run throughout; had one of them inherited a quick child's output, that
    // child's read would last as long as the slow one.
    std::atomic<bool> done{false};
    // Each of these threads starts a new 3 s child as soon as the last one ends, so slow children
    // overlap with the quick ones from start to finish.
    std::vector<std::thread> slow;
    for (int t = 0; t < 3; ++t) {
        slow.emplace_back([&] {
            while (!done) run_process(test_child({"sleep", "3000"}), "");
        });
    }
    // One slot for each quick thread, so they write without a lock; the slots are read after the
    // joins.
    std::vector<std::chrono::steady_clock::duration> slowest(4);
    std::vector<std::thread> quick;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while the threads run.
        quick.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const auto start = std::chrono::steady_clock::now();
                run_process(test_child({"out", "quick"}), "");
                slowest[t] = std::max(slowest[t], std::chrono::steady_clock::now() - start);
            }
        });
    }
    for (auto& q : quick) q.join();
    // Set only once the quick threads are finished, so the slow ones cover all their runs. Each
    // slow thread still finishes its current child, which can make the joins below take up to
    // about 3 s.
    done = true;
    for (auto& s : slow) s.join();
    // A quick read held open by a slow child started alongside it would last close to 3000 ms,
    // well past this bound.
    for (const auto& d : slowest) EXPECT_LT(d, 2500ms);
}

}  // namespace
