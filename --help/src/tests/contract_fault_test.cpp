// The proof that kez_contract's checks are right: kez_contract, built against the kez double, runs
// once per fault, and each run must fail exactly the cases the fault breaks, with exactly the
// expected message, and pass every other case. The same faults run against hook_chain too, which
// passes all seven of its cases for every one of them: these are the bugs kez_contract exists for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_kez/hook_chain_faults.hpp"
#include "fake_kez/kez_contract_faults.hpp"
#include "fake_kez/variants.hpp"
#include "fault_outcomes.hpp"
#include "suite_run.hpp"

namespace {

// Listed when first needed, not while the test program starts (or is asked for its tests).
const std::vector<std::string>& contract_cases() {
    static const std::vector<std::string> listed = listed_cases(CONTRACT_FAKE_SUITE_PATH);
    return listed;
}
const std::vector<std::string>& chain_cases() {
    static const std::vector<std::string> listed = listed_cases(CHAIN_FAKE_SUITE_PATH);
    return listed;
}

// One test per fault, named after it: kez_contract at once, each broken case alone, and
// hook_chain.
class ContractFaultInjection : public testing::TestWithParam<ContractRow> {};

TEST_P(ContractFaultInjection, FailsExactlyTheCasesItBreaks) {
    const FaultRow& row = GetParam().contract;
    expect_outcomes(CONTRACT_FAKE_SUITE_PATH, row, {}, contract_cases());
    for (const auto& [name, text] : row.failures) {
        expect_outcomes(CONTRACT_FAKE_SUITE_PATH,
                        {row.fault, {{name, text}}, row.at_least, row.needs}, {"--exact", name},
                        {name});
    }
    if (!row.fault.name.empty()) {
        expect_outcomes(CHAIN_FAKE_SUITE_PATH,
                        {row.fault, GetParam().chain_failures, {}, row.needs}, {}, chain_cases());
    }
}

INSTANTIATE_TEST_SUITE_P(, ContractFaultInjection, testing::ValuesIn(kez_contract_fault_rows()),
                         [](const testing::TestParamInfo<ContractRow>& info) {
                             const std::string& fault = info.param.contract.fault.name;
                             return fault.empty() ? std::string("conforming") : fault;
                         });

// The conforming variants of the double differ from the bundled kez only where docs/contract.md
// lets kez choose: every case passes with each.
class ContractConformingVariant : public testing::TestWithParam<std::string> {};

TEST_P(ContractConformingVariant, PassesEveryCase) {
    expect_outcomes(CONTRACT_FAKE_SUITE_PATH, {}, {}, contract_cases(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(, ContractConformingVariant, testing::ValuesIn(fake_kez::variant_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

// The double finds a fault by its name in any program's table: a name used twice would run the
// first table's fault for the second table's row.
TEST(ContractFaultTable, NamesNoFaultOfHookChainsTable) {
    for (const ContractRow& row : kez_contract_fault_rows()) {
        for (const FaultRow& chain_row : hook_chain_fault_rows()) {
            if (row.contract.fault.name.empty()) continue;
            const fake_kez::Fault& a = row.contract.fault;
            const fake_kez::Fault& b = chain_row.fault;
            EXPECT_FALSE(a.name == b.name && (a.subcommand != b.subcommand || a.after != b.after ||
                                              a.instead != b.instead))
                << row.contract.fault.name << " is also a different fault of hook_chain's table";
        }
    }
}

TEST(ContractCatalogue, ListingMatchesTheCasesRegisteredWithCtest) {
    EXPECT_EQ(cases_registered_with_ctest(CONTRACT_CASE_TESTS_FILE, "kez_contract"),
              contract_cases());
}

}  // namespace
