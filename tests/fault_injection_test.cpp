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

const std::vector<std::string> chain_cases = names_from_list(HOOK_CHAIN_CASE_NAMES);

// One test per fault, named after it: the whole suite at once, then (for a fault that breaks
// something) one case at a time and each broken case alone.
class FaultInjection : public testing::TestWithParam<FaultRow> {};

TEST_P(FaultInjection, FailsExactlyTheCasesItBreaks) {
    const FaultRow& row = GetParam();
    expect_outcomes(FAKE_SUITE_PATH, row, {}, chain_cases);
    if (row.failures.empty() && !row.fault.name.empty()) return;
    expect_outcomes(FAKE_SUITE_PATH, row, {"--test-threads", "1"}, chain_cases);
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

// The conforming variants of the double differ from the bundled kez only where the README lets
// kez choose: every case passes with each.
class ConformingVariant : public testing::TestWithParam<std::string> {};

TEST_P(ConformingVariant, PassesEveryCase) {
    expect_outcomes(FAKE_SUITE_PATH, {}, {}, chain_cases, GetParam());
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
    expect_outcomes(MISSING_SUITE_PATH, row, {}, chain_cases);
}

TEST(Catalogue, ListingMatchesTheCasesRegisteredWithCtest) {
    const SuiteRun run = run_suite(FAKE_SUITE_PATH, {"--list"}, {});
    std::string expected;
    for (const std::string& name : chain_cases) expected += name + "\n";
    EXPECT_EQ(run.report, expected);
    EXPECT_EQ(run.code, 0);
}

}  // namespace
