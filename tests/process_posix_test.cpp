// The process runner on POSIX only: signals, and what a child inherits from us.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process/process.hpp"
#include "test_child_command.hpp"

namespace {

using process::run_process;

// The script is passed as one argument to -c. In it $$ is the shell's own process id, so kill $$
// hits the very process that run_process started and waits for.
process::Command shell(const std::string& script) { return {"/bin/sh", {"-c", script}, {}}; }

TEST(PosixProcess, ChildrenEndedBySignalsReportTheSignal) {
    struct Row {
        std::string script;
        int signal;
    };
    for (const Row& row : {Row{"kill -KILL $$", SIGKILL}, Row{"kill -PIPE $$", SIGPIPE},
                           Row{"kill -TERM $$", SIGTERM}}) {
        const auto result = run_process(shell(row.script), "");
        // A child ended by a signal has no exit code of its own; -1 marks that, and the signal
        // field says which one it was.
        EXPECT_EQ(result.code, -1) << row.script;
        EXPECT_EQ(result.signal, row.signal) << row.script;
    }
    EXPECT_EQ(process::signal_name(SIGKILL), "SIGKILL");
    EXPECT_EQ(process::signal_name(SIGPIPE), "SIGPIPE");
    // A number without a known name is written out in decimal: 0x7fff is 32767.
    EXPECT_EQ(process::signal_name(0x7fff), "signal 32767");
}

TEST(PosixProcess, SigpipeIsBackAtItsDefaultInTheChild) {
    // We ignore SIGPIPE; the child must not inherit that, or its writes to a closed pipe would
    // fail quietly instead of ending it as usual.
    const auto result = run_process({"/bin/grep", {"SigIgn", "/proc/self/status"}, {}}, "");
    // grep exits with 0 only if it found a matching line.
    EXPECT_EQ(result.code, 0);
    const std::string status = result.output.stdout_bytes;
    // Must stop the test here: without the line there would be no number to parse, and stoull
    // would throw. When it is there, stoull skips the tab after the colon and reads the mask as
    // hexadecimal.
    ASSERT_NE(status.find("SigIgn:"), std::string::npos);
    // Bit 13 (SIGPIPE) of the ignored mask must be clear.
    const unsigned long long ignored =
        std::stoull(status.substr(status.find(':') + 1), nullptr, 16);
    // Signal n has bit n - 1 counted from zero, so SIGPIPE, which is 13 on Linux, is tested with
    // 0x1000.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status;
}

TEST(PosixProcess, ConcurrentSpawnsNeverLeakPipeEndsIntoEachOther) {
    // 320 children in total, up to 8 of them being started at the same time, which gives one spawn
    // the chance to inherit another's pipe ends.
    constexpr int threads = 8, per_thread = 40;
    std::vector<std::string> leaks;
    std::mutex mutex;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i) {
                const auto result = run_process(test_child({"fds"}), "");
                // The child is expected to print nothing and exit with 0; either one being
                // different is recorded as a leak.
                if (result.code != 0 || !result.output.stdout_bytes.empty()) {
                    // The workers share leaks, so adding to it needs the lock.
                    std::lock_guard lock(mutex);
                    leaks.push_back(result.output.stdout_bytes + "/" + std::to_string(result.code));
                }
            }
        });
    }
    // After the joins no worker is left, so leaks can be read without the lock.
    for (auto& w : workers) w.join();
    // The streamed text is evaluated only on failure, so front() is not called on an empty vector.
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
        // This path exists but has no execute permission, so it fails for another reason than the
        // one above.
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
    // The process id and the row's name keep test runs at the same time, and the rows themselves,
    // out of each other's directories.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("hook_chain_spawn_errors-" + std::to_string(::getpid()) + "-" + row.name);
    std::filesystem::create_directories(dir);
    std::filesystem::path program = dir / "kez";
    if (row.first_line == nullptr) {
        std::filesystem::create_directory(program);
    } else {
        // The temporary stream closes the file at the end of this statement. It has to be closed
        // before the start below, as Linux refuses to execute a file that is open for writing.
        std::ofstream(program, std::ios::binary) << row.first_line << "exit 0\n";
        // With execute permission set, the start gets as far as the interpreter line, which is
        // what the script rows are about.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    // Stays empty if the program starts after all, and the comparison at the end then fails.
    std::string message;
    try {
        run_process({program.string(), {}, {}}, "");
    } catch (const process::SpawnError& e) {
        message = e.what();
    }
    std::filesystem::remove_all(dir);
    EXPECT_EQ(message, program.string() + ": " + row.expected);
}

// For "#!/bin/sh\r\n" the system looks for an interpreter whose name ends in the carriage return,
// which the message spells as \r. The -e of the second row is an argument and does not appear in
// its message. The row names become test names, so they must be unique and use only letters,
// digits and underscores.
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
