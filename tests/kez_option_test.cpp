// One build tests any kez: the programs built for the bundled kez, run with --kez (or
// HOOK_CHAIN_KEZ) naming the kez double, reach the verdicts the fault tables hold the programs
// built for the double to; the reports and the sandbox name the kez chosen; a path the build would
// refuse as CLI_PATH is refused at run time, naming what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "fake_kez/hook_chain_faults.hpp"
#include "fake_kez/kez_contract_faults.hpp"
#include "fault_outcomes.hpp"
#include "process/process.hpp"
#include "suite_run.hpp"
#include "test_platform.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

const std::string fake_kez = FAKE_KEZ_PATH;

std::vector<std::string> with_kez(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--kez", fake_kez});
    return args;
}

const std::vector<std::string>& chain_cases() {
    static const std::vector<std::string> listed = listed_cases(CHAIN_SUITE_PATH);
    return listed;
}
const std::vector<std::string>& contract_cases() {
    static const std::vector<std::string> listed = listed_cases(CONTRACT_SUITE_PATH);
    return listed;
}

// The rows compared: all of a table, or its conforming row and first fault (see CMakeLists.txt).
template <typename Row>
std::vector<Row> rows_compared(const std::vector<Row>& table) {
    const std::size_t kept =
        KEZ_OPTION_EVERY_ROW ? table.size() : std::min<std::size_t>(2, table.size());
    return {table.begin(), table.begin() + static_cast<std::ptrdiff_t>(kept)};
}

class ChainWithKezOption : public testing::TestWithParam<FaultRow> {};

TEST_P(ChainWithKezOption, FailsExactlyWhatTheBuildForTheDoubleFails) {
    expect_outcomes(CHAIN_SUITE_PATH, GetParam(), with_kez(), chain_cases());
}

INSTANTIATE_TEST_SUITE_P(, ChainWithKezOption,
                         testing::ValuesIn(rows_compared(hook_chain_fault_rows())),
                         [](const testing::TestParamInfo<FaultRow>& info) {
                             return info.param.fault.name.empty() ? std::string("conforming")
                                                                  : info.param.fault.name;
                         });

class ContractWithKezOption : public testing::TestWithParam<ContractRow> {};

TEST_P(ContractWithKezOption, FailsExactlyWhatTheBuildForTheDoubleFails) {
    expect_outcomes(CONTRACT_SUITE_PATH, GetParam().contract, with_kez(), contract_cases());
}

INSTANTIATE_TEST_SUITE_P(, ContractWithKezOption,
                         testing::ValuesIn(rows_compared(kez_contract_fault_rows())),
                         [](const testing::TestParamInfo<ContractRow>& info) {
                             const std::string& fault = info.param.contract.fault.name;
                             return fault.empty() ? std::string("conforming") : fault;
                         });

struct ProgramRun {
    int code;
    std::string out, err;
};

ProgramRun run_program(const std::string& program, std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
    // First, so that an option left without its value at the end stays without it.
    args.insert(args.begin(), {"--color", "never"});
    const process::ProcessResult result =
        process::run_process({program, std::move(args), std::move(env)}, "");
    return {result.code, result.output.stdout_bytes, result.output.stderr_bytes};
}

std::vector<std::string> programs() {
    std::vector<std::string> all{CHAIN_SUITE_PATH, CONTRACT_SUITE_PATH};
    if (!std::string(EXPLORE_SUITE_PATH).empty()) all.push_back(EXPLORE_SUITE_PATH);
    return all;
}

std::string program_name(const std::string& program) { return fs::path(program).stem().string(); }

TEST(KezOption, TheFirstLineTheJunitFileAndTheSandboxNameTheKezChosen) {
    const TempDir tmp;
    const std::string junit = (tmp.path() / "report.xml").string();
    const std::string env_junit = (tmp.path() / "env.xml").string();
    const std::vector<std::pair<std::string, std::string>> in_tmp{
        {test_platform::temp_dir_variable, tmp.path().string()}};
    const std::string first_line = "running 1 case; kez under test: " + fake_kez + "\n";
    const std::string property = "<property name=\"kez\" value=\"" + fake_kez + "\"/>";

    const ProgramRun by_option = run_program(
        CHAIN_SUITE_PATH,
        with_kez({"--exact", "hook_idle_sets_idle_ready", "--junit", junit, "--keep-sandbox=all"}),
        in_tmp);
    EXPECT_EQ(by_option.code, 0) << by_option.out << by_option.err;
    EXPECT_TRUE(by_option.out.starts_with(first_line)) << by_option.out;
    EXPECT_NE(read_text(junit).find(property), std::string::npos) << read_text(junit);
    // The sandbox's settings name the kez chosen, as they name CLI_PATH (with forward slashes).
    std::string settings_path = fake_kez;
    std::replace(settings_path.begin(), settings_path.end(), '\\', '/');
    std::size_t sandboxes = 0;
    for (const fs::directory_entry& home : fs::directory_iterator(tmp.path())) {
        if (!home.is_directory()) continue;
        ++sandboxes;
        EXPECT_NE(read_text(home.path() / ".claude" / "settings.json")
                      .find("\"KEZ\":\"" + settings_path + "\""),
                  std::string::npos)
            << read_text(home.path() / ".claude" / "settings.json");
    }
    EXPECT_EQ(sandboxes, 1u);

    // The variable does the same, and the command line wins over it.
    std::vector<std::pair<std::string, std::string>> with_variable = in_tmp;
    with_variable.emplace_back("HOOK_CHAIN_KEZ", fake_kez);
    const ProgramRun by_variable =
        run_program(CHAIN_SUITE_PATH,
                    {"--exact", "hook_idle_sets_idle_ready", "--junit", env_junit}, with_variable);
    EXPECT_EQ(by_variable.code, 0) << by_variable.out << by_variable.err;
    EXPECT_TRUE(by_variable.out.starts_with(first_line)) << by_variable.out;
    EXPECT_NE(read_text(env_junit).find(property), std::string::npos) << read_text(env_junit);

    with_variable.back().second = MISSING_KEZ_PATH;
    const ProgramRun both = run_program(
        CHAIN_SUITE_PATH, with_kez({"--exact", "hook_idle_sets_idle_ready"}), with_variable);
    EXPECT_EQ(both.code, 0) << both.out << both.err;
    EXPECT_TRUE(both.out.starts_with(first_line)) << both.out;

    // The variable reaches the kez under test: the double's fault fails the case.
    with_variable.back().second = fake_kez;
    with_variable.emplace_back("FAKE_KEZ_FAULT", "idle_exits_1");
    EXPECT_EQ(
        run_program(CHAIN_SUITE_PATH, {"--exact", "hook_idle_sets_idle_ready"}, with_variable).code,
        101);
}

TEST(KezOption, APathTheBuildWouldRefuseIsRefusedBeforeAnyCaseRuns) {
    struct Row {
        std::vector<std::string> args;
        std::string variable;  // HOOK_CHAIN_KEZ, when not empty
        std::string reason;
    };
    const std::vector<Row> rows = {
        {{"--kez", "bin/kez"}, "", "--kez: must be an absolute path, got 'bin/kez'"},
        {{"--kez", ""}, "", "--kez: must be an absolute path, got ''"},
        {{"--kez", fake_kez + "\""},
         "",
         "--kez: must not contain a double quote, got '" + fake_kez + "\"'"},
        {{"--kez", fake_kez + "\tx"},
         "",
         "--kez: must not contain control characters (found character code 9)"},
        {{"--kez", fake_kez + "\nx"},
         "",
         "--kez: must not contain control characters (found character code 10)"},
        {{"--kez"}, "", "--kez needs a value"},
        {{}, "kez", "HOOK_CHAIN_KEZ: must be an absolute path, got 'kez'"},
        {{},
         fake_kez + "\"",
         "HOOK_CHAIN_KEZ: must not contain a double quote, got '" + fake_kez + "\"'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args) + " HOOK_CHAIN_KEZ=" + row.variable);
        std::vector<std::pair<std::string, std::string>> env;
        if (!row.variable.empty()) env.emplace_back("HOOK_CHAIN_KEZ", row.variable);
        const ProgramRun run = run_program(CHAIN_SUITE_PATH, row.args, env);
        EXPECT_EQ(run.code, 101);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "hook_chain: " + row.reason + "\nRun 'hook_chain --help' to see the options.\n");
    }
    // Every program has the option, and refuses the same way.
    for (const std::string& program : programs()) {
        const std::string name = program_name(program);
        const ProgramRun run = run_program(program, {"--kez", "bin/kez"});
        EXPECT_EQ(run.code, 101) << name;
        EXPECT_EQ(run.err, name + ": --kez: must be an absolute path, got 'bin/kez'\nRun '" + name +
                               " --help' to see the options.\n");
    }
}

// Every program says once when kez runs unconfined, and why: --no-confine (also in the report's
// first line), or a system that cannot confine it.
TEST(NoConfineOption, EveryProgramSaysWhenKezRunsUnconfined) {
    const process::ConfinementSupport& support = process::confinement();
    const std::string by_system = support.missing.empty() ? ""
                                  : support.files
                                      ? "kez runs confined to its sandbox's files only: "
                                      : "kez runs unconfined: ";
    for (const std::string& program : programs()) {
        const std::string name = program_name(program);
        SCOPED_TRACE(name);
        const std::string nothing = name + ": no case selected by 'no_such_case'\n";
        const ProgramRun chosen = run_program(program, {"--no-confine", "no_such_case"});
        EXPECT_EQ(chosen.code, 0);
        EXPECT_NE(chosen.out.find(" (unconfined: --no-confine)\n"), std::string::npos)
            << chosen.out;
        EXPECT_EQ(chosen.err, nothing + name + ": kez runs unconfined (--no-confine)\n");

        const ProgramRun by_default = run_program(program, {"no_such_case"});
        EXPECT_EQ(by_default.out.find("unconfined"), std::string::npos) << by_default.out;
        EXPECT_EQ(by_default.err, by_system.empty()
                                      ? nothing
                                      : nothing + name + ": " + by_system + support.missing + "\n");
    }
}

TEST(KezOption, EveryProgramShowsItInHelpAndTellsItsVersion) {
    for (const std::string& program : programs()) {
        const std::string name = program_name(program);
        const ProgramRun help = run_program(program, {"--help"});
        EXPECT_EQ(help.code, 0) << name;
        EXPECT_NE(help.out.find("--kez PATH"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("HOOK_CHAIN_KEZ"), std::string::npos) << help.out;
        const ProgramRun version = run_program(program, {"--version"});
        EXPECT_EQ(version.code, 0) << name;
        EXPECT_EQ(version.out, name + " " HOOK_CHAIN_VERSION "\n");
    }
}

// The explorer's histories follow from its seed alone, so with the same seed the build for the
// double and the bundled build told --kez find the same fault at the same shrunk history.
TEST(KezOption, TheExplorerFindsWhatTheBuildForTheDoubleFinds) {
    // The explorer built for the double exists where the explorer's fault tests run (the normal
    // build), and only there.
    if (std::string(EXPLORE_SUITE_PATH).empty() || std::string(EXPLORE_FAKE_SUITE_PATH).empty()) {
        GTEST_SKIP() << "no explorer built for the double in this build";
    }
    // The fault is found within the opening; the conforming double explores a fixed number of
    // histories, so both runs take the same steps whatever the machine's speed.
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs{
        {"deliver_trims_text", {"--seed", "7", "--budget", "40"}},
        {"", {"--seed", "7", "--histories", "3", "--budget", "120"}}};
    for (const auto& [fault, args] : runs) {
        SCOPED_TRACE("fault " + fault);
        const std::vector<std::pair<std::string, std::string>> env{{"FAKE_KEZ_FAULT", fault}};
        const SuiteRun built = run_suite(EXPLORE_FAKE_SUITE_PATH, args, env);
        const SuiteRun chosen = run_suite(EXPLORE_SUITE_PATH, with_kez(args), env);
        EXPECT_EQ(chosen.code, built.code) << chosen.report;
        EXPECT_EQ(chosen.passed, built.passed);
        // "N histories (M steps) kept the contract": the same search, step for step.
        const auto explored = [](const std::string& report) {
            std::smatch found;
            const std::regex line(R"(\d+ histories \(\d+ steps\) kept the contract)");
            return std::regex_search(report, found, line) ? found.str() : std::string();
        };
        if (fault.empty()) {
            EXPECT_NE(explored(built.report), "") << built.report;
            EXPECT_EQ(explored(chosen.report), explored(built.report)) << chosen.report;
        }
        ASSERT_EQ(chosen.failures.size(), built.failures.size()) << chosen.report;
        for (const auto& [name, text] : built.failures) {
            // The first line says how long the search took; the history and its replay line follow.
            const auto history = [](const std::string& failure) {
                const std::size_t at = failure.find("\n  1. ");
                return at == std::string::npos ? failure : failure.substr(at);
            };
            ASSERT_TRUE(chosen.failures.contains(name)) << chosen.report;
            EXPECT_EQ(history(chosen.failures.at(name)), history(text));
        }
    }
}

}  // namespace
