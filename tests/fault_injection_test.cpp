// The proof that the suite catches broken kez builds: the suite, built against a kez double, is
// run once per fault, and each run must fail exactly the cases the fault breaks, with exactly the
// expected message, and pass every other case.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "suite_run.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> catalogue_names() {
    std::vector<std::string> names;
    std::istringstream list(HOOK_CHAIN_CASE_NAMES);
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    return names;
}

struct FaultRow {
    std::string fault;
    std::map<std::string, std::string> failures;  // every case not named here must pass
};

// Runs the suite in a private TMPDIR, checks the outcome of every case against the row, and
// checks that the suite left nothing behind.
void expect_outcomes(const std::string& suite, const FaultRow& row, std::vector<std::string> args,
                     const std::vector<std::string>& selected = catalogue_names()) {
    SCOPED_TRACE("fault " + row.fault + " with args " + testing::PrintToString(args));
    const TempDir tmp;
    const SuiteRun run = run_suite(suite, args, {{"FAKE_KEZ_FAULT", row.fault}, {"TMPDIR", tmp.path().string()}});
    EXPECT_EQ(run.passed.size() + run.failures.size(), selected.size()) << run.report;
    for (const std::string& name : selected) {
        const auto expected = row.failures.find(name);
        if (expected == row.failures.end()) {
            EXPECT_TRUE(run.passed.count(name)) << name << " should pass\n" << run.report;
        } else {
            ASSERT_TRUE(run.failures.count(name)) << name << " should fail\n" << run.report;
            EXPECT_EQ(run.failures.at(name), expected->second) << name;
        }
    }
    EXPECT_EQ(run.code, row.failures.empty() ? 0 : 101) << run.report;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the suite left entries in its TMPDIR";
}

const std::vector<FaultRow>& fault_rows() {
    static const std::vector<FaultRow> rows = {
        {"", {}},
        {"idle_leaves_no_marker",
         {{"hook_idle_sets_idle_ready", ".idle-ready should be set by hook-idle"}}},
        {"idle_marker_is_directory", {}},
        {"idle_exits_1",
         {{"hook_idle_sets_idle_ready", "hook-idle should always exit 0\nfound: 1\nexpected: 0"}}},
        {"idle_killed_by_sigpipe",
         {{"hook_idle_sets_idle_ready", "hook-idle should always exit 0\nfound: -1\nexpected: 0"}}},
        {"check_exits_1_doing_nothing",
         {{"hook_check_clears_idle_ready", "found: 1\nexpected: 0"}}},
        {"check_killed_by_signal", {{"hook_check_clears_idle_ready", "found: -1\nexpected: 0"}}},
        {"check_writes_invalid_utf8", {}},
        {"idle_writes_invalid_utf8", {}},
    };
    return rows;
}

TEST(FaultInjection, EachFaultFailsExactlyTheCasesItBreaks) {
    for (const FaultRow& row : fault_rows()) expect_outcomes(FAKE_SUITE_PATH, row, {});
}

TEST(FaultInjection, OutcomesAreTheSameOneAtATimeAndForEachCaseAlone) {
    for (const FaultRow& row : fault_rows()) {
        if (row.failures.empty()) continue;
        expect_outcomes(FAKE_SUITE_PATH, row, {"--test-threads", "1"});
        for (const auto& [name, text] : row.failures) {
            expect_outcomes(FAKE_SUITE_PATH, {row.fault, {{name, text}}}, {"--exact", name}, {name});
        }
    }
}

TEST(FaultInjection, AMissingKezFailsEveryCaseWithTheSpawnError) {
    FaultRow row{"", {}};
    for (const std::string& name : catalogue_names()) {
        const std::string hook = name.find("idle_sets") != std::string::npos ? "hook-idle" : "hook-check";
        row.failures[name] = "failed to spawn " + hook + ": No such file or directory";
    }
    expect_outcomes(MISSING_SUITE_PATH, row, {});
}

TEST(Catalogue, ListingMatchesTheCasesRegisteredWithCtest) {
    const SuiteRun run = run_suite(FAKE_SUITE_PATH, {"--list"}, {});
    std::string expected;
    for (const std::string& name : catalogue_names()) expected += name + "\n";
    EXPECT_EQ(run.report, expected);
    EXPECT_EQ(run.code, 0);
}

}  // namespace
