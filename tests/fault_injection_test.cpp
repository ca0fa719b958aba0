// The proof that the suite catches broken kez builds: the suite, built against a kez double, is
// run once per fault, and each run must fail exactly the cases the fault breaks, with exactly the
// expected message, and pass every other case.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>

#include "fault_outcomes.hpp"
#include "suite_run.hpp"
#include "test_platform.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> chain_cases = names_from_list(HOOK_CHAIN_CASE_NAMES);

// Case names, short.
const std::string chain = "full_hook_chain_deliver_check_idle";
const std::string clears = "hook_check_clears_idle_ready";
const std::string drains = "hook_check_drains_pending_message";
const std::string empty = "hook_check_no_messages_returns_empty";
const std::string idle_drain = "hook_idle_leaves_messages_for_poll";
const std::string sets = "hook_idle_sets_idle_ready";
const std::string cache = "session_cache_populated_on_lookup";

// What the bundled kez prints for the seeded message.
const std::string drained_output =
    R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","additionalContext":"<kez_messages>\n)"
    R"(<message from=\"friend\">Hello from integration test</message>\n</kez_messages>"}})"
    "\n";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Exit-code failures of every case that runs the hook, for a hook that exits with `code`.
std::map<std::string, std::string> hook_check_exit_failures(int code) {
    return {{chain, unequal("", code, 0)},
            {clears, unequal("", code, 0)},
            {drains, unequal("hook-check should always exit 0", code, 0)},
            {empty, unequal("hook-check should always exit 0", code, 0)},
            {cache, unequal("", code, 0)}};
}
std::map<std::string, std::string> hook_idle_exit_failures(int code) {
    return {{chain, unequal("", code, 0)},
            {idle_drain, unequal("", code, 0)},
            {sets, unequal("hook-idle should always exit 0", code, 0)}};
}

const std::string fffd = "\xEF\xBF\xBD";
const std::string loop = "Too many levels of symbolic links";

const std::vector<FaultRow>& fault_rows() {
    static const std::vector<FaultRow> rows = {
        {"", {}},
        // hook-idle
        {"idle_leaves_no_marker",
         {{sets, ".idle-ready should be set by hook-idle"},
          {idle_drain, ".idle-ready should be set after hook-idle completes"},
          {chain, ".idle-ready should be set after hook-idle"}}},
        {"idle_marker_is_directory", {}},
        {"idle_exits_1", hook_idle_exit_failures(1)},
        {"idle_killed_by_sigpipe", hook_idle_exit_failures(test_platform::abnormal_end_code)},
        {"idle_prints_inbox_messages",
         {{idle_drain,
           "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: "
           "__REPLY_TO__:late-sender\nLate message for idle drain"}}},
        {"idle_prints_a_line_feed",
         {{idle_drain,
           "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: \n"}}},
        {"idle_repeats_delivered_messages",
         {{chain, "hook-idle should NOT re-output already drained messages"}}},
        {"idle_moves_inbox_messages_out",
         {{idle_drain, unequal("inbox message should remain for poll to deliver", 0, 1)}}},
        {"idle_renames_inbox_messages",
         {{idle_drain, unequal("inbox message should remain for poll to deliver", 0, 1)}}},
        {"idle_adds_other_inbox_entries", {}},
        {"idle_adds_msg_directory",
         {{idle_drain, unequal("inbox message should remain for poll to deliver", 2, 1)}}},
        {"idle_removes_inbox",
         {{idle_drain, "step failed: could not list " +
                           in_sandbox(".zmt/kezery/idle-drain-agent/inbox") + ": " +
                           std::make_error_code(std::errc::no_such_file_or_directory).message()}}},
        {"idle_writes_invalid_utf8",
         {{idle_drain,
           "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: " + fffd}}},
        // hook-check
        {"check_exits_1_doing_nothing", hook_check_exit_failures(1)},
        {"check_killed_by_signal", hook_check_exit_failures(test_platform::abnormal_end_code)},
        {"check_leaves_idle_ready",
         {{clears, ".idle-ready should be cleared by hook-check (agent is busy)"},
          {chain, R"(assertion failed: !perch.join(".idle-ready").exists())"}}},
        {"check_leaves_idle_ready_as_a_link_loop",
         {{clears, "step failed: could not examine " +
                       in_sandbox(".zmt/kezery/idle-agent/.idle-ready") + ": " + loop},
          {chain, "step failed: could not examine " +
                      in_sandbox(".zmt/kezery/chain-agent/.idle-ready") + ": " + loop}},
         {},
         Needs::link_loops},
        {"check_locks_the_perch",
         {{clears,
           "step failed: could not examine {sandbox}/.zmt/kezery/idle-agent/.idle-ready: "
           "Permission denied"},
          {drains, "hook-check should output hookSpecificOutput JSON, got: "},
          {chain, "hook-check should output the delivered message, got: "},
          {cache, "session cache should be populated after hook-check lookup"}},
         {},
         Needs::unprivileged_user},
        {"check_leaves_has_messages",
         {{drains, ".has-messages sentinel should be cleared after hook-check drain"},
          {chain, R"(assertion failed: !perch.join(".has-messages").exists())"}}},
        {"check_leaves_row_pending",
         {{drains, unequal("spool message should be marked delivered after hook-check", 0, 1)}}},
        {"check_leaves_marker_and_row_pending",
         {{drains, ".has-messages sentinel should be cleared after hook-check drain"},
          {chain, R"(assertion failed: !perch.join(".has-messages").exists())"}}},
        {"check_drops_message_bodies",
         {{drains, "hook-check should include message body in output, got: " +
                       replace_all(drained_output, "Hello from integration test", "")},
          {chain, "hook-check should output the delivered message, got: " +
                      replace_all(replace_all(drained_output, "Hello from integration test", ""),
                                  "friend", "test-sender")}}},
        {"check_leaves_a_pending_copy",
         {{drains, unequal("no pending messages should remain after hook-check", 1, 0)}}},
        {"check_writes_no_session_cache",
         {{cache, "session cache should be populated after hook-check lookup"}}},
        {"cache_holds_only_the_session",
         {{cache, "session cache should map session_id to kez_id, got: test-session-cache-006"}}},
        {"check_without_wrapper",
         {{drains, "hook-check should wrap messages in kez_messages XML, got: " +
                       replace_all(drained_output, "kez_messages", "messages")}}},
        {"check_without_hook_output_key",
         {{drains, "hook-check should output hookSpecificOutput JSON, got: " +
                       replace_all(drained_output, "hookSpecificOutput", "output")}}},
        {"check_pads_with_white_space", {}},
        {"check_prints_braces_when_nothing_waits",
         {{empty, "hook-check with no messages should produce empty stdout, got: {}\n"}}},
        {"check_prints_zero_width_space_when_nothing_waits",
         {{empty,
           "hook-check with no messages should produce empty stdout, got: \n\xE2\x80\x8B\n"}}},
        // The cases wait for the background process to let go of the output, then pass.
        {"check_leaves_child_holding_stdout", {}, std::chrono::milliseconds(1000)},
        {"check_writes_invalid_utf8",
         {{empty, "hook-check with no messages should produce empty stdout, got: " + fffd + fffd}}},
        {"cache_holds_only_the_agent",
         {{cache, "session cache should contain the session_id, got: cache-agent"}}},
        {"cache_as_plain_lines", {}},
        {"cache_with_invalid_utf8",
         {{cache, "step failed: could not read " + in_sandbox(".zmt/kezery/.session-cache") +
                      ": not valid UTF-8"}}},
        // deliver
        {"deliver_refuses",
         {{chain, unequal("deliver should exit 0, stderr: kez: deliver: mailbox full\n", 2, 0)}}},
        {"deliver_killed_by_signal",
         {{chain,
           unequal("deliver should exit 0, stderr: ", test_platform::abnormal_end_code, 0)}}},
        {"deliver_leaves_no_marker", {{chain, ".has-messages should be set after deliver"}}},
        {"deliver_marks_idle", {}},
    };
    return rows;
}

// One test per fault, named after it: the whole suite at once, then (for a fault that breaks
// something) one case at a time and each broken case alone.
class FaultInjection : public testing::TestWithParam<FaultRow> {};

TEST_P(FaultInjection, FailsExactlyTheCasesItBreaks) {
    const FaultRow& row = GetParam();
    expect_outcomes(FAKE_SUITE_PATH, row, {}, chain_cases);
    if (row.failures.empty() && !row.fault.empty()) return;
    expect_outcomes(FAKE_SUITE_PATH, row, {"--test-threads", "1"}, chain_cases);
    for (const auto& [name, text] : row.failures) {
        FaultRow alone = row;
        alone.failures = {{name, text}};
        expect_outcomes(FAKE_SUITE_PATH, alone, {"--exact", name}, {name});
    }
}

INSTANTIATE_TEST_SUITE_P(, FaultInjection, testing::ValuesIn(fault_rows()),
                         [](const testing::TestParamInfo<FaultRow>& info) {
                             return info.param.fault.empty() ? std::string("conforming")
                                                             : info.param.fault;
                         });

TEST(MissingKez, FailsEveryCaseWithTheSpawnError) {
    // The suite names the kez as it was given, with the system's separators.
    const std::string missing = ": " + fs::path(MISSING_KEZ_PATH).make_preferred().string() + ": " +
                                test_platform::no_such_file_text();
    const FaultRow row{"",
                       {{chain, "deliver failed" + missing},
                        {clears, "failed to spawn hook-check" + missing},
                        {drains, "failed to spawn hook-check" + missing},
                        {empty, "failed to spawn hook-check" + missing},
                        {idle_drain, "failed to spawn hook-idle" + missing},
                        {sets, "failed to spawn hook-idle" + missing},
                        {cache, "failed to spawn hook-check" + missing}}};
    expect_outcomes(MISSING_SUITE_PATH, row, {}, chain_cases);
}

// The sandbox paths a report names as kept, in the order it names them.
std::vector<fs::path> kept_sandboxes(const std::string& report) {
    std::vector<fs::path> kept;
    const std::string marker = "        kept sandbox ";
    for (auto at = report.find(marker); at != std::string::npos; at = report.find(marker, at + 1)) {
        const std::size_t from = at + marker.size();
        kept.emplace_back(report.substr(from, report.find('\n', from) - from));
    }
    return kept;
}

TEST(KeepSandbox, TheReportNamesEachKeptSandboxAndEachRoundHasAFreshOne) {
    TempDir temp;
    const std::vector<std::pair<std::string, std::string>> env{
        {test_platform::temp_dir_variable, temp.path().string()},
        {"FAKE_KEZ_FAULT", "idle_exits_1"}};
    const auto sandboxes_left = [&] {
        return std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator());
    };

    // Failed cases keep theirs, in every round; the listing says the sandbox is still there.
    const SuiteRun failed = run_suite(
        FAKE_SUITE_PATH, {"--keep-sandbox=failed", "--repeat", "2", "--exact", sets, empty}, env);
    EXPECT_EQ(failed.code, 101);
    const std::vector<fs::path> kept = kept_sandboxes(failed.report);
    ASSERT_EQ(kept.size(), 2u) << failed.report;
    EXPECT_NE(kept[0], kept[1]);
    for (const fs::path& home : kept) {
        EXPECT_TRUE(fs::is_regular_file(home / ".claude" / "settings.json")) << home;
        EXPECT_NE(
            failed.report.find("sandbox " + home.string() + " as the case left it (kept there):"),
            std::string::npos)
            << failed.report;
        fs::remove_all(home);
    }
    EXPECT_EQ(sandboxes_left(), 0);

    // All: the passing case's too.
    const SuiteRun all =
        run_suite(FAKE_SUITE_PATH, {"--keep-sandbox", "all", "--exact", empty}, env);
    EXPECT_EQ(all.code, 0) << all.report;
    ASSERT_EQ(kept_sandboxes(all.report).size(), 1u) << all.report;
    EXPECT_TRUE(fs::is_directory(kept_sandboxes(all.report)[0]));
    fs::remove_all(kept_sandboxes(all.report)[0]);

    // By default nothing is kept.
    const SuiteRun none = run_suite(FAKE_SUITE_PATH, {"--exact", sets}, env);
    EXPECT_EQ(none.code, 101);
    EXPECT_EQ(kept_sandboxes(none.report).size(), 0u);
    EXPECT_NE(none.report.find("(removed now):"), std::string::npos) << none.report;
    EXPECT_EQ(sandboxes_left(), 0);
}

TEST(Catalogue, ListingMatchesTheCasesRegisteredWithCtest) {
    const SuiteRun run = run_suite(FAKE_SUITE_PATH, {"--list"}, {});
    std::string expected;
    for (const std::string& name : chain_cases) expected += name + "\n";
    EXPECT_EQ(run.report, expected);
    EXPECT_EQ(run.code, 0);
}

}  // namespace
