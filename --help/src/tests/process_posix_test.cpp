// The process runner on POSIX only: signals, and what a child inherits from us.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process/process.hpp"
#include "test_child_command.hpp"
#include "test_support.hpp"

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

// Whether `pid` is still a live process (a zombie, ended but unreaped, counts as live: it still
// holds its pid).
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

// Whether `pid` is running (not ended), polling for up to ten seconds for it to end.
bool still_running_after_a_while(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool running = false;
        while (std::getline(status, line)) {
            if (line.starts_with("State:")) running = line.find('Z') == std::string::npos;
        }
        if (!running) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The pids a shell script wrote to `file`, one a line, once it has written `count` of them.
std::vector<pid_t> pids_written_to(const std::filesystem::path& file, std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(file);
        std::vector<pid_t> pids;
        for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
        if (pids.size() >= count) return pids;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << file << " never held " << count << " pids";
    return {};
}

// A child let go without wait() (destroyed, or replaced by another) is killed with its process
// group and reaped: it neither runs on nor stays a zombie counted as ours. The script writes its
// own pid and that of a grandchild in its group.
TEST(PosixProcess, AChildDroppedWithoutWaitIsKilledWithItsGroupAndReaped) {
    struct Row {
        const char* name;
        const char* script;  // $1: where to write the pids
        bool exits_first;    // the child has exited (unreaped) before it is dropped
        bool replaced;       // dropped by assigning another child over it
    };
    const Row rows[] = {
        {"running", "sleep 60 & echo $$ $! > \"$1\"; exec sleep 60", false, false},
        {"exited", "sleep 60 & echo $$ $! > \"$1\"", true, false},
        {"replaced", "sleep 60 & echo $$ $! > \"$1\"; exec sleep 60", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TempDir dir;
        const std::filesystem::path file = dir.path() / "pids";
        std::vector<pid_t> pids;
        {
            auto child =
                process::Child::spawn({"/bin/sh", {"-c", row.script, "sh", file.string()}, {}});
            pids = pids_written_to(file, 2);
            ASSERT_EQ(pids.size(), 2u);
            while (row.exits_first && !child.has_exited()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (row.replaced) {
                child = process::Child::spawn({"/bin/sh", {"-c", "exit 0"}, {}});
                EXPECT_FALSE(process_exists(pids[0])) << "the replaced child is still ours";
                EXPECT_EQ(child.wait().code, 0);
            }
        }
        EXPECT_FALSE(process_exists(pids[0])) << "the dropped child is still ours";
        EXPECT_FALSE(still_running_after_a_while(pids[1])) << "its grandchild runs on";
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
