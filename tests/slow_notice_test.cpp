// The notice of a slow case says what its kez run is doing, from real children: a kez that is
// still running, and one that has exited while a process it left holds its output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "harness/run.hpp"
#include "support/kez_commands.hpp"
#include "test_support.hpp"

namespace {

struct SlowKez {
    const char* name;
    const char* script;  // kez's body; each takes about two seconds
    const char* notice;  // what the notice must end with
};

class SlowCaseNotice : public testing::TestWithParam<SlowKez> {};

TEST_P(SlowCaseNotice, SaysWhetherKezIsRunningOrSomethingItLeftHoldsItsOutput) {
    const SlowKez row = GetParam();
    const TempDir dir;
    const std::filesystem::path kez = dir.path() / "kez";
    std::ofstream(kez, std::ios::binary) << "#!/bin/sh\n" << row.script << '\n';
    std::filesystem::permissions(kez, std::filesystem::perms::owner_all);
    const harness::Catalogue catalogue{{"slow_kez", [&](harness::CaseContext& context) {
                                            support::run_kez({{kez.string(), {"hook-check"}, {}},
                                                              "",
                                                              "failed to spawn hook-check",
                                                              "failed to wait on hook-check",
                                                              &context});
                                        }}};
    std::ostringstream out, err;
    const char* argv[] = {"mini"};
    harness::HostProgram host{out, err};
    host.slow_after = std::chrono::seconds(1);
    EXPECT_EQ(harness::run_harness("mini", catalogue, 1, argv, host), 0) << out.str();
    EXPECT_NE(
        out.str().find("slow_kez has been running for over 1 s; " + std::string(row.notice) + "\n"),
        std::string::npos)
        << out.str();
}

INSTANTIATE_TEST_SUITE_P(
    Kez, SlowCaseNotice,
    testing::Values(SlowKez{"running", "sleep 2", "kez hook-check is still running"},
                    SlowKez{"exited", "sleep 2 &\nexit 0",
                            "kez hook-check has exited, but something it left still holds its "
                            "output open"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
