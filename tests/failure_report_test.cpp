// What a kez developer sees when a case fails: the suite, built against a kez whose hook-check
// fails with its reason on standard error, must report that reason, the exit code, the stdin
// document, the failing check's place and the spool rows, on the console and in a JUnit file that
// parses. The reports are compared with golden files, the run's variable parts replaced.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "suite_run.hpp"
#include "test_platform.hpp"
#include "test_support.hpp"
#include "text/lines.hpp"

namespace {

const std::string drains = "hook_check_drains_pending_message";

// Sandbox names, durations, the pid in info.json, the kez's path, time stamp and host differ
// from run to run and machine to machine.
std::string normalized(std::string text, const std::filesystem::path& tmp) {
    text = text::replace_all(text, BROKEN_KEZ_PATH, "{kez}");
    text = std::regex_replace(text, std::regex(tmp.string() + "/hook_chain-[A-Za-z0-9]{6}"),
                              "{sandbox}");
    text = std::regex_replace(text, std::regex("[0-9]+ ms\\)"), "{n} ms)");
    text = std::regex_replace(text, std::regex("after [0-9]+ ms"), "after {n} ms");
    text =
        std::regex_replace(text, std::regex("(\"|&quot;)pid(\"|&quot;):[0-9]+"), "$1pid$2:{pid}");
    // The kez's path and the pid are in these files; the check's line moves as the case is edited
    // (the test below checks that it points at the check).
    text = std::regex_replace(text, std::regex("((settings|info)\\.json  file, )[0-9]+ bytes"),
                              "$1{n} bytes");
    text = std::regex_replace(text, std::regex("(drain_cases\\.cpp):[0-9]+"), "$1:{line}");
    text = std::regex_replace(text, std::regex("time=\"[0-9.]+\""), "time=\"{s}\"");
    text = std::regex_replace(text, std::regex("timestamp=\"[^\"]*\" hostname=\"[^\"]*\""),
                              "timestamp=\"{when}\" hostname=\"{host}\"");
    return text;
}

struct Reports {
    SuiteRun run;
    std::string console, junit;
};

Reports run_broken(std::vector<std::pair<std::string, std::string>> env = {},
                   const std::string& case_name = drains) {
    const TempDir tmp;
    const std::string junit = (tmp.path() / "report.xml").string();
    env.emplace_back("TMPDIR", tmp.path().string());
    Reports r{run_suite(BROKEN_SUITE_PATH, {"--exact", case_name, "--junit", junit}, env), {}, {}};
    r.console = normalized(r.run.report, tmp.path());
    r.junit = normalized(read_text(junit), tmp.path());
    std::filesystem::remove(junit);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the suite left entries in its TMPDIR";
    return r;
}

TEST(FailureReport, LeadsFromTheFailedCheckToKezsOwnReason) {
    const Reports r = run_broken();
    EXPECT_EQ(r.run.code, 101);
    // The check message is unchanged; everything else comes after it.
    EXPECT_EQ(r.run.failures.at(drains), "hook-check should always exit 0\nfound: 1\nexpected: 0");
    for (const char* part : {
             "kez: hook-check: no such column: ttl",      // kez's standard error
             "ended: exit code 1 after",                  // its exit code
             R"({"session_id":"test-session-msg-002"})",  // its stdin document
             "  --> hook_chain/drain_cases.cpp:",         // the failing check
             "id=1 from_id='friend' body='Hello from integration test' created_at=0 "
             "ttl_seconds=0 delivered=0",  // the spool row it left
             ".zmt/kezery/msg-agent/.has-messages  file, 0 bytes",
         }) {
        EXPECT_NE(r.console.find(part), std::string::npos) << part << "\n" << r.console;
        const std::string in_xml = text::replace_all(
            text::replace_all(text::replace_all(part, "'", "&apos;"), "\"", "&quot;"), ">", "&gt;");
        EXPECT_NE(r.junit.find(in_xml), std::string::npos) << part << "\n" << r.junit;
    }
    EXPECT_EQ(test_platform::xml_problems(r.junit), "");
    EXPECT_EQ(r.console, golden_or_update("failure_report_console.txt", r.console));
    EXPECT_EQ(r.junit, golden_or_update("failure_report_junit.xml", r.junit));
}

TEST(FailureReport, ThePlaceNamedIsTheCheckThatFailed) {
    const Reports r = run_broken();
    const std::string marker = "  --> hook_chain/drain_cases.cpp:";
    const std::size_t at = r.run.report.find(marker);
    ASSERT_NE(at, std::string::npos) << r.run.report;
    const int line = std::stoi(r.run.report.substr(at + marker.size()));
    std::ifstream source(std::string(HOOK_CHAIN_SOURCE_DIR) + "/hook_chain/drain_cases.cpp");
    std::string text;
    for (int i = 0; i < line && std::getline(source, text);) ++i;
    EXPECT_NE(text.find(R"(support::expect_exit_0(r, "hook-check should always exit 0");)"),
              std::string::npos)
        << "line " << line << ": " << text;
}

TEST(FailureReport, HostileOutputKeepsTheJunitFileXmlAndEveryControlEscapedOnTheConsole) {
    const Reports r = run_broken({{"BROKEN_KEZ_OUTPUT", "hostile"}});
    const std::string fffd = "\xEF\xBF\xBD";
    // The check message carries kez's output decoded as UTF-8; the console shows its controls
    // escaped, the record's and the check message's alike.
    EXPECT_EQ(r.run.failures.at(drains),
              "hook-check should output hookSpecificOutput JSON, got: nul:\\x00 esc:\\x1b[2J "
              "csi:\\u009b osc:\\u009d fffe:\xEF\xBF\xBE ffff:\xEF\xBF\xBF bad:" +
                  fffd + fffd + "\n");
    for (const char* raw : {"\x1b[2J", "\xC2\x9B", "\xC2\x9D"}) {
        EXPECT_EQ(r.run.report.find(raw), std::string::npos) << testing::PrintToString(raw);
    }
    EXPECT_NE(r.run.report.find("      nul:\\x00 esc:\\x1b[2J csi:\\u009b"), std::string::npos)
        << r.run.report;
    EXPECT_EQ(test_platform::xml_problems(r.junit), "");
    EXPECT_NE(r.junit.find("got: nul:" + fffd + " esc:" + fffd +
                           "[2J csi:\xC2\x9B osc:\xC2\x9D fffe:" + fffd + " ffff:" + fffd +
                           " bad:" + fffd + fffd),
              std::string::npos)
        << r.junit;
}

TEST(FailureReport, HugeOutputGivesABoundedReport) {
    const Reports r = run_broken({{"BROKEN_KEZ_OUTPUT", "huge"}});
    EXPECT_EQ(r.run.code, 101);
    const std::string& failure = r.run.failures.at(drains);
    EXPECT_TRUE(failure.starts_with("hook-check should output hookSpecificOutput JSON, got: xxx"))
        << failure.substr(0, 100);
    const std::size_t message_bytes = failure.find("xxx") + 12'000'000;
    EXPECT_TRUE(failure.ends_with("x\n... " + std::to_string(message_bytes - 64 * 1024) +
                                  " bytes left out"))
        << failure.substr(failure.size() - 100);
    // The check message and the record's stdout, each cut at 64 KiB.
    EXPECT_LT(r.run.report.size(), 200'000u);
    EXPECT_LT(r.junit.size(), 300'000u);
    EXPECT_EQ(test_platform::xml_problems(r.junit), "");
}

// A FIFO would block the suite's read for ever, and /dev/zero would fill its memory.
TEST(FailureReport, ASessionCacheThatIsNoRegularFileFailsTheCaseSayingWhatWasFound) {
    const std::string cache = "session_cache_populated_on_lookup";
    // A link is never followed, so the one to /dev/zero is refused as the link it is.
    for (const auto& [mode, found] :
         {std::pair<std::string, std::string>{"cache_fifo",
                                              "read {sandbox}/.zmt/kezery/.session-cache: "
                                              "found a FIFO, not a regular file"},
          {"cache_zero",
           "open {sandbox}/.zmt/kezery/.session-cache: "
           "Too many levels of symbolic links"}}) {
        const Reports r = run_broken({{"BROKEN_KEZ_OUTPUT", mode}}, cache);
        EXPECT_EQ(r.run.code, 101) << r.console;
        EXPECT_NE(r.console.find("---- " + cache + " ----\nstep failed: could not " + found + "\n"),
                  std::string::npos)
            << r.console;
        EXPECT_NE(r.console.find("  .zmt/kezery/.session-cache  " +
                                 std::string(mode == "cache_fifo" ? "FIFO" : "link to /dev/zero")),
                  std::string::npos)
            << r.console;
    }
}

TEST(FailureReport, JunitFilesOfPassingAndEmptyRunsParse) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"no_such_case"}}) {
        const TempDir tmp;
        const std::string junit = (tmp.path() / "report.xml").string();
        std::vector<std::string> with_junit = args;
        with_junit.insert(with_junit.end(), {"--junit", junit});
        const SuiteRun run = run_suite(PASSING_SUITE_PATH, with_junit, {});
        EXPECT_EQ(run.code, 0) << run.report;
        EXPECT_EQ(test_platform::xml_problems(read_text(junit)), "")
            << testing::PrintToString(args);
    }
}

}  // namespace
