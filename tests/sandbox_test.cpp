// The sandbox home, the agent's perch and the hook input documents, byte for byte.
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/cli_path.hpp"
#include "support/files.hpp"
#include "support/json_text.hpp"
#include "support/kez_contract.hpp"
#include "support/step_error.hpp"
#include "process/this_process.hpp"
#include "test_platform.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace kez = support::kez;

TEST(SandboxHome, IsAFreshDirectoryUnderTmpdirRemovedWhenReleased) {
    TempDir tmp;
    test_platform::set_env(test_platform::temp_dir_variable, tmp.path().string());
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
    test_platform::unset_env(test_platform::temp_dir_variable);
}

TEST(SandboxHome, RemovalErrorsAreIgnored) {
    TempDir tmp;
    test_platform::set_env(test_platform::temp_dir_variable, tmp.path().string());
    {
        const support::SandboxHome home = support::SandboxHome::create();
        fs::remove_all(home.path());  // gone before its owner lets go
    }
    test_platform::unset_env(test_platform::temp_dir_variable);
    SUCCEED();
}

TEST(SandboxHome, ACreationFailureNamesTheDirectoryAndTheReason) {
    TempDir tmp;
    test_platform::set_env(test_platform::temp_dir_variable, (tmp.path() / "no-such-dir").string());
    try {
        support::SandboxHome::create();
        ADD_FAILURE() << "creation should fail";
    } catch (const support::StepError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "setup step failed: could not find the temporary directory: " +
                      test_platform::no_such_file_text());
    }
    test_platform::unset_env(test_platform::temp_dir_variable);
}

TEST(SetupHome, WritesTheAssistantsConfigurationExactly) {
    const support::SandboxHome home = support::setup_home();
    // A Windows path is written with forward slashes.
    std::string p(support::configured_cli_path());
    std::replace(p.begin(), p.end(), '\\', '/');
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
                  std::to_string(process::current_process_id()) +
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

}  // namespace
