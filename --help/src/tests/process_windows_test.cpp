// The process runner on Windows only: the environment's names without case, the C runtime's
// argument quoting, 32-bit exit codes, inherited handles and the system's start errors.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "process/process.hpp"
#include "process/windows_text.hpp"
#include "test_child_command.hpp"
#include "test_platform.hpp"
#include "test_support.hpp"

namespace {

using process::Command;
using process::run_process;

TEST(WindowsProcess, EnvironmentOverridesMatchNamesWhateverTheirCase) {
    test_platform::set_env("Hook_Chain_Case", "inherited");
    test_platform::set_env("HOOK_CHAIN_INHERITED", "kept");
    // Each variable's value, ";", and how many variables have its name regardless of case.
    std::vector<std::string> steps;
    for (const std::string name : {"HOOK_CHAIN_CASE", "HOOK_CHAIN_ADDED", "hook_chain_inherited"}) {
        if (!steps.empty()) steps.insert(steps.end(), {"out", "|"});
        steps.insert(steps.end(), {"env", name, "out", ";", "count", name});
    }
    Command command = test_child(steps);
    command.env = {{"HOOK_CHAIN_CASE", "replaced"}, {"HOOK_CHAIN_ADDED", "new"}};
    const auto result = run_process(command, "");
    // One variable of that name, not two that differ in case only.
    EXPECT_EQ(result.output.stdout_bytes, "replaced;1|new;1|kept;1");
    EXPECT_EQ(result.code, 0);
    test_platform::unset_env("Hook_Chain_Case");
    test_platform::unset_env("HOOK_CHAIN_INHERITED");
}

TEST(WindowsProcess, ArgumentsArriveExactlyAsGiven) {
    // The Microsoft C runtime's rules: spaces, quotes, and backslashes before a quote or the end.
    const std::vector<std::string> args = {
        "plain",   "two words", "",           R"(a"b)", R"(C:\dir\)", R"(C:\dir with space\)",
        R"(\\"\)", "tab\there", "k\xC3\xA9z", R"(x\\y)"};
    std::vector<std::string> steps = {"argv"};
    steps.insert(steps.end(), args.begin(), args.end());
    std::string expected;
    for (const std::string& arg : args) expected += "[" + arg + "]\n";
    EXPECT_EQ(run_process(test_child(steps), "").output.stdout_bytes, expected);
}

TEST(WindowsProcess, ExitCodesKeepAllTheirBitsAndThereAreNoSignals) {
    struct Row {
        std::string code;
        process::ExitCode expected;
    };
    for (const Row& row : {Row{"256", 256}, Row{"3221225477", test_platform::abnormal_end_code},
                           Row{"3221225786", static_cast<process::ExitCode>(0xC000013A)}}) {
        const auto result = run_process(test_child({"exit", row.code}), "");
        EXPECT_EQ(result.code, row.expected) << row.code;
        EXPECT_EQ(result.signal, 0) << row.code;
    }
    EXPECT_LT(test_platform::abnormal_end_code, 0);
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
            const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
            for (int i = 0; i < per_thread; ++i) {
                const auto result = run_process(test_child({"handle-absent", value}), "");
                if (result.code != 0) {
                    std::lock_guard lock(mutex);
                    leaks.push_back("handle " + value + " inherited");
                }
            }
            CloseHandle(event);
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_TRUE(leaks.empty()) << leaks.size() << " children inherited a stray handle, e.g. "
                               << leaks.front();
}

TEST(WindowsProcess, StartFailuresNameTheProgramAndTheSystemsReason) {
    const TempDir tmp;
    const std::string missing = (tmp.path() / "no-such-kez.exe").string();
    const std::string not_a_program = (tmp.path() / "text.exe").string();
    std::ofstream(not_a_program) << "not a program\n";
    for (const auto& [program, error] : {std::pair{missing, ERROR_FILE_NOT_FOUND},
                                         std::pair{not_a_program, ERROR_BAD_EXE_FORMAT}}) {
        try {
            run_process({program, {}, {}}, "");
            ADD_FAILURE() << program << " should not start";
        } catch (const process::SpawnError& e) {
            EXPECT_EQ(std::string(e.what()), program + ": " + process::windows_error_text(error));
        }
    }
}

}  // namespace
