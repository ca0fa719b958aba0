// The proof that the suite catches broken kez builds: the suite, built against a kez double, is
// run once per fault, and each run must fail exactly the cases the fault breaks, with exactly the
// expected message, and pass every other case.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "fake_kez/case_names.hpp"
#include "fake_kez/hook_chain_faults.hpp"
#include "fake_kez/variants.hpp"
#include "fault_outcomes.hpp"
#include "suite_run.hpp"
#include "test_platform.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace chain_case;

// Listed when first needed, not while the test program starts (or is asked for its tests).
const std::vector<std::string>& chain_cases() {
    static const std::vector<std::string> listed = listed_cases(FAKE_SUITE_PATH);
    return listed;
}

// One test per fault, named after it: the whole suite at once, then (for a fault that breaks
// something) one case at a time and each broken case alone.
class FaultInjection : public testing::TestWithParam<FaultRow> {};

TEST_P(FaultInjection, FailsExactlyTheCasesItBreaks) {
    const FaultRow& row = GetParam();
    expect_outcomes(FAKE_SUITE_PATH, row, {}, chain_cases());
    if (row.failures.empty() && !row.fault.name.empty()) return;
    expect_outcomes(FAKE_SUITE_PATH, row, {"--test-threads", "1"}, chain_cases());
    for (const auto& [name, text] : row.failures) {
        FaultRow alone = row;
        alone.failures = {{name, text}};
        expect_outcomes(FAKE_SUITE_PATH, alone, {"--exact", name}, {name});
    }
}

INSTANTIATE_TEST_SUITE_P(, FaultInjection, testing::ValuesIn(hook_chain_fault_rows()),
                         [](const testing::TestParamInfo<FaultRow>& info) {
                             return info.param.fault.name.empty() ? std::string("conforming")
                                                                  : info.param.fault.name;
                         });

// The conforming variants of the double differ from the bundled kez only where docs/contract.md
// lets kez choose: every case passes with each.
class ConformingVariant : public testing::TestWithParam<std::string> {};

TEST_P(ConformingVariant, PassesEveryCase) {
    expect_outcomes(FAKE_SUITE_PATH, {}, {}, chain_cases(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(, ConformingVariant, testing::ValuesIn(fake_kez::variant_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

TEST(MissingKez, FailsEveryCaseWithTheSpawnError) {
    // The suite names the kez as it was given, with the system's separators.
    const std::string missing = ": " + fs::path(MISSING_KEZ_PATH).make_preferred().string() + ": " +
                                test_platform::no_such_file_text();
    const FaultRow row{{},
                       {{chain, "deliver failed" + missing},
                        {clears, "failed to spawn hook-check" + missing},
                        {drains, "failed to spawn hook-check" + missing},
                        {empty, "failed to spawn hook-check" + missing},
                        {idle_drain, "failed to spawn hook-idle" + missing},
                        {sets, "failed to spawn hook-idle" + missing},
                        {cache, "failed to spawn hook-check" + missing}}};
    expect_outcomes(MISSING_SUITE_PATH, row, {}, chain_cases());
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
    }

    // All: the passing case's too. This later run removes the sandboxes that ended runs left
    // behind, but not the ones kept for the user.
    const SuiteRun all =
        run_suite(FAKE_SUITE_PATH, {"--keep-sandbox", "all", "--exact", empty}, env);
    EXPECT_EQ(all.code, 0) << all.report;
    ASSERT_EQ(kept_sandboxes(all.report).size(), 1u) << all.report;
    EXPECT_TRUE(fs::is_directory(kept_sandboxes(all.report)[0]));
    fs::remove_all(kept_sandboxes(all.report)[0]);
    for (const fs::path& home : kept) {
        EXPECT_TRUE(fs::is_regular_file(home / ".claude" / "settings.json")) << home;
        fs::remove_all(home);
    }
    EXPECT_EQ(sandboxes_left(), 0);

    // By default nothing is kept.
    const SuiteRun none = run_suite(FAKE_SUITE_PATH, {"--exact", sets}, env);
    EXPECT_EQ(none.code, 101);
    EXPECT_EQ(kept_sandboxes(none.report).size(), 0u);
    EXPECT_NE(none.report.find("(removed now):"), std::string::npos) << none.report;
    EXPECT_EQ(sandboxes_left(), 0);
}

// A kez that renames its sandbox chooses the name the console shows for it, kept or removed:
// escaped, it can neither clear the screen nor start a line that looks like the suite's summary.
// Confined, it could not rename its sandbox at all: the case runs it unconfined.
TEST(KeepSandbox, ASandboxKezRenamedIsNamedEscaped) {
    if (!test_platform::names_may_hold_control_characters) GTEST_SKIP() << "no such names here";
    TempDir temp;
    const std::vector<std::pair<std::string, std::string>> env{
        {test_platform::temp_dir_variable, temp.path().string()},
        {"FAKE_KEZ_FAULT", "idle_renames_sandbox_hostilely"}};
    const std::string escaped = "\\x1b[2J\\x0ahook_chain: 7 passed, 0 failed";
    for (const char* keep : {"all", "none"}) {
        const process::ProcessResult r = process::run_process(
            {FAKE_SUITE_PATH,
             {"--no-confine", "--keep-sandbox", keep, "--exact", sets, "--color", "never"},
             env},
            "");
        const std::string console = r.output.stdout_bytes + r.output.stderr_bytes;
        EXPECT_EQ(r.code, 0) << console;
        // Kept, the report names it; removed, the line about it on standard error does.
        const std::string& where =
            keep == std::string("all") ? r.output.stdout_bytes : r.output.stderr_bytes;
        EXPECT_NE(where.find(escaped + (keep == std::string("all") ? "\n" : ", is removed\n")),
                  std::string::npos)
            << keep << ":\n"
            << console;
        EXPECT_EQ(console.find('\x1b'), std::string::npos) << keep << ":\n" << console;
        EXPECT_EQ(console.find("\nhook_chain: 7 passed"), std::string::npos) << keep << ":\n"
                                                                             << console;
    }
    fs::remove_all(temp.path());
}

TEST(Catalogue, ListingMatchesTheCasesRegisteredWithCtest) {
    EXPECT_EQ(cases_registered_with_ctest(CHAIN_CASE_TESTS_FILE, "hook_chain"), chain_cases());
}

}  // namespace
