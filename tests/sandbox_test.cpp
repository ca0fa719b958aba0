// The sandbox home, the agent's perch and the hook input documents, byte for byte.
#include "support/sandbox.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "support/cli_path.hpp"
#include "support/files.hpp"
#include "support/json_text.hpp"
#include "support/kez_names.hpp"
#include "support/step_error.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace kez = support::kez;

TEST(SandboxHome, IsAFreshDirectoryUnderTmpdirRemovedWhenReleased) {
    TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    fs::path where;
    {
        support::SandboxHome home = support::SandboxHome::create();
        where = home.path();
        EXPECT_EQ(where.parent_path(), tmp.path());
        EXPECT_TRUE(fs::is_empty(where));
        support::create_directory_chain(where / "a" / "b");
        support::SandboxHome moved = std::move(home);
        EXPECT_EQ(moved.path(), where);
    }
    EXPECT_FALSE(fs::exists(where));
    ::unsetenv("TMPDIR");
}

TEST(SandboxHome, AnEmptyTmpdirCountsAsUnset) {
    ::setenv("TMPDIR", "", 1);
    std::optional<support::SandboxHome> home;
    std::string error;
    try {
        home = support::SandboxHome::create();
    } catch (const support::StepError& e) {
        error = e.what();
    }
    ::unsetenv("TMPDIR");
    ASSERT_TRUE(home) << error;
    EXPECT_EQ(home->path().parent_path(), "/tmp");
}

TEST(SandboxHome, ADirectoryKezLockedIsOpenedAgainAndRemoved) {
    TempDir tmp;
    // Root ignores permissions, so the sandbox is made and released by a child running as nobody.
    ASSERT_EQ(::chown(tmp.path().c_str(), 65534, 65534), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        {
            const support::SandboxHome home = support::SandboxHome::create();
            support::create_directory_chain(home.path() / "perch" / "inbox");
            support::write_file(home.path() / "perch" / "inbox" / "1.msg", "");
            fs::permissions(home.path() / "perch" / "inbox", fs::perms::none);
            fs::permissions(home.path() / "perch", fs::perms::owner_read);
        }
        ::_exit(fs::is_empty(tmp.path()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(SandboxHome, ASandboxThatCannotBeRemovedIsNamedInOneLineOnStandardError) {
    TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    std::optional<support::SandboxHome> home = support::SandboxHome::create();
    ::unsetenv("TMPDIR");
    const fs::path where = home->path();
    support::create_directory_chain(where / "a" / "b");

    // With no descriptor left, the removal cannot open the directories it must empty.
    rlimit limits{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    testing::internal::CaptureStderr();
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit exhausted = limits;
    exhausted.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    home.reset();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limits), 0);
    const std::string error = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(fs::exists(where / "a" / "b"));
    EXPECT_EQ(error, "hook_chain: could not remove the sandbox " + where.string() +
                         ": Too many open files\n");
}

TEST(SandboxHome, ACreationFailureNamesTheDirectoryAndTheReason) {
    ::setenv("TMPDIR", "/proc/self/no-such-dir", 1);
    try {
        support::SandboxHome::create();
        ADD_FAILURE() << "creation should fail";
    } catch (const support::StepError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "step failed: could not create a sandbox home in /proc/self/no-such-dir: "
                  "No such file or directory");
    }
    ::unsetenv("TMPDIR");
}

TEST(SetupHome, WritesTheAssistantsConfigurationExactly) {
    const support::SandboxHome home = support::setup_home();
    const std::string p(support::configured_cli_path());
    const std::string settings = read_text(home.path() / ".claude" / "settings.json");
    EXPECT_EQ(settings, R"({"env":{"KEZ":")" + p + R"(","LIVE":")" + p + R"( live"},"hooks":{}})");
    EXPECT_EQ(settings.size(), 44 + 2 * p.size());
    const std::string live = read_text(home.path() / ".claude" / "LIVE_AGENT_IDS.json");
    EXPECT_EQ(live, R"({"ids":[],"last_used":""})");
    EXPECT_EQ(live.size(), 25u);
}

TEST(SetupHome, BackslashesInThePathBecomeSlashesAndNothingElseChanges) {
    EXPECT_EQ(support::settings_json_for(R"(C:\tools\kez.exe)"),
              R"({"env":{"KEZ":"C:/tools/kez.exe","LIVE":"C:/tools/kez.exe live"},"hooks":{}})");
    EXPECT_EQ(
        support::settings_json_for("/opt/k é z/bin/kez"),
        R"({"env":{"KEZ":"/opt/k é z/bin/kez","LIVE":"/opt/k é z/bin/kez live"},"hooks":{}})");
}

TEST(CreateAgent, BuildsThePerchWithInfoAndNoMarkers) {
    const support::SandboxHome home = support::setup_home();
    const fs::path perch = support::create_agent(home, "msg-agent", "test-session-msg-002");
    EXPECT_EQ(perch, home.path() / ".zmt" / "kezery" / "msg-agent");
    EXPECT_TRUE(fs::is_directory(perch / "inbox"));
    EXPECT_TRUE(fs::is_empty(perch / "inbox"));
    EXPECT_EQ(read_text(perch / "info.json"),
              R"({"kez_id":"msg-agent","started":"12:00:00 PDT","mode":"listen","pid":)" +
                  std::to_string(::getpid()) +
                  R"(,"session_id":"test-session-msg-002","state":"listener"})");
    EXPECT_EQ(fs::file_size(perch / "ready"), 0u);
    for (const fs::path& absent :
         {perch / kez::idle_ready, perch / kez::has_messages, perch / kez::spool_file,
          support::data_root(home) / kez::session_cache}) {
        EXPECT_FALSE(support::path_exists(absent)) << absent;
    }
}

TEST(CreateAgent, TwiceForTheSameNameRewritesInfoAndReady) {
    const support::SandboxHome home = support::setup_home();
    const fs::path perch = support::create_agent(home, "twice-agent", "first-session");
    support::write_file(perch / "ready", "stale");
    EXPECT_EQ(support::create_agent(home, "twice-agent", "second-session"), perch);
    EXPECT_NE(read_text(perch / "info.json").find(R"("session_id":"second-session")"),
              std::string::npos);
    EXPECT_EQ(fs::file_size(perch / "ready"), 0u);
}

TEST(CreateAgent, ANameJsonMustEscapeIsEscapedInInfoButNotInThePath) {
    const support::SandboxHome home = support::setup_home();
    const std::string name = "q\"b\\t\tc\x01 é";
    const fs::path perch = support::create_agent(home, name, "s");
    EXPECT_EQ(perch.filename().string(), name);
    EXPECT_TRUE(read_text(perch / "info.json").starts_with(R"({"kez_id":"q\"b\\t\tc\u0001 é",)"));
}

TEST(JsonText, EscapesOnlyWhatJsonRequires) {
    std::string every_control;
    for (char c = 1; c < 0x20; ++c) every_control += c;
    const nlohmann::ordered_json value = {{"s", every_control + "\"\\/é\x7f"}};
    EXPECT_EQ(support::compact_json(value),
              R"({"s":"\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
              R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c)"
              R"(\u001d\u001e\u001f\"\\/é)"
              "\x7f"
              R"("})");
}

TEST(HookInput, DocumentsAreCompactWithMembersInOrder) {
    EXPECT_EQ(kez::hook_check_input("test-session-msg-002"),
              R"({"session_id":"test-session-msg-002"})");
    const std::string idle = kez::hook_idle_input("test-session-idle-004");
    EXPECT_EQ(idle, R"({"session_id":"test-session-idle-004","hook_event_name":"Stop"})");
    EXPECT_EQ(idle.size(), 63u);
}

TEST(Files, ReadingAFileThatIsNotUtf8IsAnError) {
    TempDir tmp;
    support::write_file(tmp.path() / "cache", "ok \xff");
    EXPECT_EQ(support::read_file(tmp.path() / "cache"), "ok \xff");
    EXPECT_THROW(support::read_utf8_file(tmp.path() / "cache"), support::StepError);
    support::write_file(tmp.path() / "cache", "ok \xc3\xa9");
    EXPECT_EQ(support::read_utf8_file(tmp.path() / "cache"), "ok \xc3\xa9");
}

TEST(Files, AMarkerThatIsADirectoryOrALinkToOneExists) {
    TempDir tmp;
    fs::create_directory(tmp.path() / "dir");
    fs::create_symlink(tmp.path() / "dir", tmp.path() / "link");
    fs::create_symlink(tmp.path() / "missing", tmp.path() / "dangling");
    EXPECT_TRUE(support::path_exists(tmp.path() / "dir"));
    EXPECT_TRUE(support::path_exists(tmp.path() / "link"));
    EXPECT_FALSE(support::path_exists(tmp.path() / "dangling"));
}

TEST(Files, OnlyAMissingFileOrAFileInPlaceOfADirectoryIsAbsent) {
    TempDir tmp;
    support::write_file(tmp.path() / "file", "");
    EXPECT_FALSE(support::path_exists(tmp.path() / "file" / ".idle-ready"));  // ENOTDIR

    fs::create_symlink("loop", tmp.path() / "loop");
    const std::string long_name(300, 'n');
    const std::pair<fs::path, std::string> unexaminable[] = {
        {tmp.path() / "loop", "Too many levels of symbolic links"},
        {tmp.path() / long_name, "File name too long"}};
    for (const auto& [path, reason] : unexaminable) {
        try {
            support::path_exists(path);
            ADD_FAILURE() << path << " should not be examinable";
        } catch (const support::StepError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "step failed: could not examine " + path.string() + ": " + reason);
        }
    }
}

}  // namespace
