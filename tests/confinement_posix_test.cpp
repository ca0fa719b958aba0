// A confined child on Linux: what it may write, and that it can neither signal nor trace the
// process that started it. Each row has an unconfined twin that does what the confined one cannot,
// so a row passes only because confinement was in force.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "process/process.hpp"
#include "process/this_process.hpp"
#include "test_child_command.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

process::ProcessResult run_child(std::vector<std::string> steps,
                                 std::optional<process::Confinement> confinement) {
    process::Command command = test_child(std::move(steps));
    command.confinement = std::move(confinement);
    return process::run_process(command, "");
}

class Confinement : public testing::Test {
  protected:
    void SetUp() override {
        if (!process::confinement().files) GTEST_SKIP() << process::confinement().missing;
    }
    TempDir dir_;
    const fs::path writable_ = dir_.path() / "writable";
    const fs::path outside_ = dir_.path() / "outside";
    process::Confinement confined_to_writable() const { return {{writable_.string()}}; }
    void SetUpDirectories() {
        fs::create_directories(writable_ / "deeper");
        fs::create_directory(outside_);
    }
};

TEST_F(Confinement, WritesOnlyBelowItsDirectoriesAndToDevNull) {
    SetUpDirectories();
    struct Row {
        fs::path path;
        bool allowed;
    };
    const Row rows[] = {{writable_ / "file", true},
                        {writable_ / "deeper" / "file", true},
                        {"/dev/null", true},
                        {outside_ / "file", false},
                        {dir_.path() / "beside", false}};
    for (const Row& row : rows) {
        for (const bool confined : {true, false}) {
            SCOPED_TRACE(row.path.string() + (confined ? " confined" : " unconfined"));
            const auto result =
                run_child({"write", row.path.string()},
                          confined ? std::optional(confined_to_writable()) : std::nullopt);
            const bool expected = row.allowed || !confined;
            EXPECT_EQ(result.output.stdout_bytes, "write " + row.path.string() + ": " +
                                                      (expected ? "ok" : "Permission denied") +
                                                      "\n");
        }
    }
}

// Nor can it remove, rename or link its way out: an outside file moved in, or an inside one linked
// to from outside, would be writable from both sides.
TEST_F(Confinement, CannotMoveOrLinkFilesAcrossItsBoundary) {
    SetUpDirectories();
    { std::ofstream(outside_ / "theirs") << "outside"; }
    const std::string script_rows[] = {
        "mv \"$1/theirs\" \"$2/mine\"",
        "ln \"$1/theirs\" \"$2/linked\"",
        "rm \"$1/theirs\"",
    };
    for (const std::string& script : script_rows) {
        SCOPED_TRACE(script);
        process::Command command{
            "/bin/sh", {"-c", script, "sh", outside_.string(), writable_.string()}, {}};
        command.confinement = confined_to_writable();
        const auto result = process::run_process(command, "");
        EXPECT_NE(result.code, 0) << result.output.stderr_bytes;
        EXPECT_TRUE(fs::exists(outside_ / "theirs"));
        EXPECT_FALSE(fs::exists(writable_ / "mine"));
        EXPECT_FALSE(fs::exists(writable_ / "linked"));
    }
}

TEST_F(Confinement, AMissingDirectoryIsASpawnErrorNamingIt) {
    const std::string missing = (dir_.path() / "missing").string();
    process::Command command = test_child({});
    command.confinement = process::Confinement{{missing}};
    try {
        process::Child::spawn(command);
        FAIL() << "spawned";
    } catch (const process::SpawnError& e) {
        EXPECT_EQ(std::string(e.what()), std::string(TEST_CHILD_PATH) + ": cannot confine it to " +
                                             missing + ": No such file or directory");
    }
}

class ConfinedSignals : public Confinement {
  protected:
    void SetUp() override {
        Confinement::SetUp();
        if (!process::confinement().signals) GTEST_SKIP() << process::confinement().missing;
        SetUpDirectories();
    }
};

// Signal 0 asks whether a signal could be sent, without sending one.
TEST_F(ConfinedSignals, CannotSignalTheProcessThatStartedIt) {
    EXPECT_EQ(run_child({"signal-parent", "0"}, confined_to_writable()).output.stdout_bytes,
              "signal-parent: Operation not permitted\n");
    EXPECT_EQ(run_child({"signal-parent", "0"}, std::nullopt).output.stdout_bytes,
              "signal-parent: ok\n");
}

// Tracing is refused by confinement (even where the tracer keeps every other right of ours) and by
// this process refusing to be traced; with neither, a child of ours attaches.
TEST_F(ConfinedSignals, CannotTraceTheProcessThatStartedIt) {
    struct Row {
        const char* name;
        bool confined;
        bool refusing;
        const char* expected;
    };
    const Row rows[] = {{"confined", true, false, "trace-parent: Operation not permitted\n"},
                        {"refusing", false, true, "trace-parent: Operation not permitted\n"},
                        {"neither", false, false, "trace-parent: ok\n"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.refusing) process::refuse_tracing();
        const auto result = run_child(
            {"trace-parent"}, row.confined ? std::optional(confined_to_writable()) : std::nullopt);
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        EXPECT_EQ(result.output.stdout_bytes, row.expected);
    }
}

}  // namespace
