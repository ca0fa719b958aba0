// The proof that kez_contract's checks are right: kez_contract, built against the kez double, runs
// once per fault, and each run must fail exactly the cases the fault breaks, with exactly the
// expected message, and pass every other case. The same faults run against hook_chain too, which
// passes all seven of its cases for every one of them: these are the bugs kez_contract exists for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_kez/kez_contract_faults.hpp"
#include "fault_outcomes.hpp"
#include "suite_run.hpp"

namespace {

const std::vector<std::string> contract_cases = names_from_list(KEZ_CONTRACT_CASE_NAMES);
const std::vector<std::string> chain_cases = names_from_list(HOOK_CHAIN_CASE_NAMES);

// One test per fault, named after it: kez_contract at once, each broken case alone, and
// hook_chain.
class ContractFaultInjection : public testing::TestWithParam<ContractRow> {};

TEST_P(ContractFaultInjection, FailsExactlyTheCasesItBreaks) {
    const FaultRow& row = GetParam().contract;
    expect_outcomes(CONTRACT_FAKE_SUITE_PATH, row, {}, contract_cases);
    for (const auto& [name, text] : row.failures) {
        expect_outcomes(CONTRACT_FAKE_SUITE_PATH, {row.fault, {{name, text}}, row.at_least},
                        {"--exact", name}, {name});
    }
    if (!row.fault.name.empty()) {
        expect_outcomes(CHAIN_FAKE_SUITE_PATH, {row.fault, GetParam().chain_failures}, {},
                        chain_cases);
    }
}

INSTANTIATE_TEST_SUITE_P(, ContractFaultInjection, testing::ValuesIn(kez_contract_fault_rows()),
                         [](const testing::TestParamInfo<ContractRow>& info) {
                             const std::string& fault = info.param.contract.fault.name;
                             return fault.empty() ? std::string("conforming") : fault;
                         });

TEST(ContractCatalogue, ListingMatchesTheCasesRegisteredWithCtest) {
    const SuiteRun run = run_suite(CONTRACT_FAKE_SUITE_PATH, {"--list"}, {});
    std::string expected;
    for (const std::string& name : contract_cases) expected += name + "\n";
    EXPECT_EQ(run.report, expected);
    EXPECT_EQ(run.code, 0);
}

}  // namespace
