// The Windows process runner against real children: the POSIX tests' counterparts, with a small
// helper program (test_child) where those use /bin/sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "process/process.hpp"
#include "process/windows_text.hpp"
#include "test_platform.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using process::Command;
using process::run_process;

// The steps become the helper's argument list and act as a small script, so child({"exit", "7"})
// asks for a child that ends with code 7. The empty last member holds the environment overrides; a
// test that needs some fills in command.env afterwards.
Command child(std::vector<std::string> steps) { return {TEST_CHILD_PATH, std::move(steps), {}}; }

TEST(WindowsProcess, EnvironmentOverridesMatchNamesWhateverTheirCase) {
    // Both variables go into this process's own environment, which the child inherits. The first
    // name is in mixed case while the override below is in upper case, so a byte-wise comparison
    // of names would leave two variables.
    test_platform::set_env("Hook_Chain_Case", "inherited");
    test_platform::set_env("HOOK_CHAIN_INHERITED", "kept");
    // The last lookup asks in lower case for a name set in upper case, so it covers the child's
    // side of the same rule.
    Command command = child({"env", "HOOK_CHAIN_CASE", "out", "|", "env", "HOOK_CHAIN_ADDED",
                             "out", "|", "env", "hook_chain_inherited"});
    command.env = {{"HOOK_CHAIN_CASE", "replaced"}, {"HOOK_CHAIN_ADDED", "new"}};
    const auto result = run_process(command, "");
    // One variable of that name, not two that differ in case only.
    EXPECT_EQ(result.output.stdout_bytes, "replaced;1|new;1|kept;1");
    EXPECT_EQ(result.code, 0);
    // The environment belongs to the whole test process, so whatever stays set here would reach
    // the children of later tests.
    test_platform::unset_env("Hook_Chain_Case");
    test_platform::unset_env("HOOK_CHAIN_INHERITED");
}

TEST(WindowsProcess, ArgumentsArriveExactlyAsGiven) {
    // The Microsoft C runtime's rules: spaces, quotes, and backslashes before a quote or the end.
    const std::vector<std::string> args = {"plain", "two words", "", R"(a"b)", R"(C:\dir\)",
                                           R"(C:\dir with space\)", R"(\\"\)", "tab\there",
                                           "k\xC3\xA9z", R"(x\\y)"};
    std::vector<std::string> steps = {"argv"};
    steps.insert(steps.end(), args.begin(), args.end());
    std::string expected;
    // The brackets make the edges of each argument visible: the empty one must arrive as "[]", and
    // an argument lost, split or joined to its neighbour changes the text.
    for (const std::string& arg : args) expected += "[" + arg + "]\n";
    EXPECT_EQ(run_process(child(steps), "").output.stdout_bytes, expected);
}

TEST(WindowsProcess, WorkingDirectoryIsOurs) {
    const auto result = run_process(child({"cwd"}), "");
    // The bytes go through to_wide because a path built from narrow text would be decoded in the
    // process's code page. Comparing paths rather than strings leaves the separators' spelling out
    // of it.
    EXPECT_EQ(std::filesystem::path(process::to_wide(result.output.stdout_bytes)),
              std::filesystem::current_path());
}

TEST(WindowsProcess, ExitCodesKeepAllTheirBitsAndThereAreNoSignals) {
    struct Row {
        std::string code;
        process::ExitCode expected;
    };
    // 256 would come back as 0 if only the low eight bits were kept. The last two codes have their
    // top bit set: 3221225477 is 0xC0000005, which as a signed 32-bit number is 3221225477 -
    // 4294967296 = -1073741819.
    for (const Row& row : {Row{"0", 0}, Row{"3", 3}, Row{"255", 255}, Row{"256", 256},
                           Row{"3221225477", test_platform::abnormal_end_code},
                           Row{"3221225786", static_cast<process::ExitCode>(0xC000013A)}}) {
        const auto result = run_process(child({"exit", row.code}), "");
        EXPECT_EQ(result.code, row.expected) << row.code;
        EXPECT_EQ(result.signal, 0) << row.code;
    }
    EXPECT_LT(test_platform::abnormal_end_code, 0);
}

TEST(WindowsProcess, InputReachesTheChildAndItsStandardInputIsClosed) {
    // The length is given because a string built from the bare literal would end at the NUL: a,
    // NUL, b, CR, LF, LF make 6 bytes. The CR LF pair and the lone LF would show any newline
    // translation on the way.
    const auto result = run_process(child({"cat", "err", "done\n"}), std::string("a\0b\r\n\n", 6));
    EXPECT_EQ(result.output.stdout_bytes, std::string("a\0b\r\n\n", 6));
    EXPECT_EQ(result.output.stderr_bytes, "done\n");
}

TEST(WindowsProcess, ChildWritingNothingStillYieldsItsExitCode) {
    const auto result = run_process(child({"exit", "7"}), "");
    EXPECT_EQ(result.output.stdout_bytes, "");
    EXPECT_EQ(result.output.stderr_bytes, "");
    EXPECT_EQ(result.code, 7);
}

TEST(WindowsProcess, AChildThatStopsReadingIsJudgedByWhatItDid) {
    // Four megabytes are far more than a pipe buffers, so the write cannot complete by filling the
    // pipe and has to meet the closed end.
    const std::string big(4 * 1024 * 1024, 'x');
    process::Child c = process::Child::spawn(
        child({"close-stdin", "out", "out\n", "err", "err\n", "exit", "3"}));
    // A short count, not an exception, is how write_input reports that the reader went away; the
    // child's output and exit code must still be collected afterwards.
    EXPECT_LT(c.write_input(big), big.size());
    c.close_input();
    const process::ChildOutput output = c.read_outputs();
    EXPECT_EQ(output.stdout_bytes, "out\n");
    EXPECT_EQ(output.stderr_bytes, "err\n");
    EXPECT_EQ(c.wait().code, 3);
}

TEST(WindowsProcess, AChildClosingItsInputAtOnceGetsTheSameResultEveryTime) {
    // So short a document fits in the pipe, so the write may succeed or fail depending on whether
    // the child has closed its end yet. The result must not show which of the two happened.
    const std::string document(63, 'x');
    std::map<std::string, int> results;
    for (int i = 0; i < 50; ++i) {
        const auto result = run_process({STDIN_CLOSER_PATH, {}, {}}, document);
        // Output, errors and code form one key, so a single run that went differently appears as a
        // second entry and takes one from the expected count of 50.
        ++results[result.output.stdout_bytes + "|" + result.output.stderr_bytes + "|" +
                  std::to_string(result.code)];
    }
    EXPECT_EQ(results, (std::map<std::string, int>{{"closed its input\n||0", 50}}));
}

TEST(WindowsProcess, TwoMegabytesOnEachStreamInEitherOrderDoNotDeadlock) {
    // Two million bytes overfill a pipe. A runner that read one stream to its end before the other
    // would hang when the child fills the other one first, so both orders are needed to catch it.
    for (const std::string first : {"out", "err"}) {
        const std::string second = first == "out" ? "err" : "out";
        const auto result =
            run_process(child({"zeros", "2000000", first, "zeros", "2000000", second}), "");
        EXPECT_EQ(result.output.stdout_bytes.size(), 2000000u) << first;
        EXPECT_EQ(result.output.stderr_bytes.size(), 2000000u) << first;
    }
}

TEST(WindowsProcess, AGrandchildHoldingStandardOutputKeepsTheReadWaiting) {
    const auto start = std::chrono::steady_clock::now();
    // The sleeping grandchild inherits the output pipe, and a pipe reports its end only when the
    // last writer has closed it. The read therefore outlasts the child itself and still collects
    // "late".
    const auto result =
        run_process(child({"out", "early\n", "spawn", "sleep", "500", "out", "late\n"}), "");
    // The bound lies 50 ms under the grandchild's sleep, to allow for coarse timers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
    EXPECT_EQ(result.output.stdout_bytes, "early\nlate\n");
}

TEST(WindowsProcess, ALimitAfterTheExitStopsWhatTheChildLeftHoldingItsOutput) {
    const auto start = std::chrono::steady_clock::now();
    process::Child c =
        process::Child::spawn(child({"out", "early\n", "spawn", "sleep", "30000", "out", "late"}));
    c.close_input();
    // The 300 ms count from the child's exit. The child ends at once, but its grandchild would
    // keep the pipe open for 30 seconds.
    const process::ChildOutput output = c.read_outputs(300ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(output.held_after_exit);
    EXPECT_EQ(output.stdout_bytes, "early\n");
    // Stopping the leftover must not alter the code with which the child itself had already ended.
    EXPECT_EQ(c.wait().code, 0);
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 10s) << "the leftover child was not stopped";
}

TEST(WindowsProcess, ALimitAfterTheExitDoesNotCutAChildThatIsStillRunning) {
    process::Child c = process::Child::spawn(child({"sleep", "500", "out", "late\n"}));
    c.close_input();
    // The limit is shorter than the child's 500 ms sleep. Were it counted from the start of the
    // read, "late" would be lost and held_after_exit would be set.
    const process::ChildOutput output = c.read_outputs(100ms);
    EXPECT_FALSE(output.held_after_exit);
    EXPECT_EQ(output.stdout_bytes, "late\n");
    EXPECT_EQ(c.wait().code, 0);
}

// Each thread holds an inheritable handle while it starts children, as another part of a program
// might; no child may get it, nor the pipe ends of another thread's child (whose reads to the end
// would then wait for a stranger: the short timing bound catches that).
TEST(WindowsProcess, ConcurrentSpawnsNeverLeakHandlesIntoEachOther) {
    constexpr int threads = 8, per_thread = 10;
    std::vector<std::string> leaks;
    std::mutex mutex;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
            const HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
            // An inherited handle has the same value in the child as in its parent, so the number
            // is all the child needs to look for it.
            const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
            for (int i = 0; i < per_thread; ++i) {
                const auto result = run_process(child({"handle-absent", value}), "");
                if (result.code != 0) {
                    std::lock_guard lock(mutex);
                    leaks.push_back("handle " + value + " inherited");
                }
            }
            // The event stays open through all of this thread's spawns, so it is there to be
            // inherited whenever another thread starts a child.
            CloseHandle(event);
        });
    }
    for (auto& w : workers) w.join();
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(leaks.empty()) << leaks.size() << " children inherited a stray handle, e.g. "
                               << leaks.front();
}

TEST(WindowsProcess, ConcurrentSpawnsDoNotKeepEachOthersOutputsOpen) {
    // Slow children run throughout; had one of them inherited a quick child's output, that
    // child's read would last as long as the slow one.
    std::atomic<bool> done{false};
    std::vector<std::thread> slow;
    for (int t = 0; t < 3; ++t) {
        slow.emplace_back([&] {
            while (!done) run_process(child({"sleep", "3000"}), "");
        });
    }
    // The durations start at zero, and each quick thread writes only the element with its own
    // index, so no lock is needed.
    std::vector<std::chrono::steady_clock::duration> slowest(4);
    std::vector<std::thread> quick;
    for (int t = 0; t < 4; ++t) {
        quick.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const auto start = std::chrono::steady_clock::now();
                run_process(child({"out", "quick"}), "");
                slowest[t] = std::max(slowest[t], std::chrono::steady_clock::now() - start);
            }
        });
    }
    // The quick threads finish before done is set, which keeps slow children running throughout.
    // The slow threads then end once their current child has, up to three seconds later.
    for (auto& q : quick) q.join();
    done = true;
    for (auto& s : slow) s.join();
    // The bound lies below the slow children's 3000 ms, so a read held open by one of them from
    // its start would exceed it.
    for (const auto& d : slowest) EXPECT_LT(d, 2500ms);
}

TEST(WindowsProcess, StartFailuresNameTheProgramAndTheSystemsReason) {
    const TempDir tmp;
    const std::string missing = (tmp.path() / "no-such-kez.exe").string();
    const std::string not_a_program = (tmp.path() / "text.exe").string();
    // The temporary stream closes the file at the end of this statement, before anything tries to
    // start it. The name ends in .exe but the content is no executable image, so the system finds
    // the file and then refuses it.
    std::ofstream(not_a_program) << "not a program\n";
    for (const auto& [program, error] :
         {std::pair{missing, ERROR_FILE_NOT_FOUND}, std::pair{not_a_program, ERROR_BAD_EXE_FORMAT}}) {
        try {
            run_process({program, {}, {}}, "");
            ADD_FAILURE() << program << " should not start";
        } catch (const process::SpawnError& e) {
            EXPECT_EQ(std::string(e.what()), program + ": " + process::windows_error_text(error));
        }
    }
}

}  // namespace
