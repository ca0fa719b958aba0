// The explorer against the kez double: each fault is found, with the rule it breaks, a shrunk
// history and a line that replays it; the conforming double passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "fake_kez/kez_explore_faults.hpp"
#include "fake_kez/variants.hpp"
#include "outside_database.hpp"
#include "suite_run.hpp"
#include "test_platform.hpp"
#include "test_support.hpp"

namespace {

constexpr const char* the_case = "random_histories_keep_the_contract";

// A fixed seed keeps the test repeatable; the budget is generous for a loaded machine, and a found
// fault ends the exploring early anyway.
SuiteRun explore(const std::string& fault,
                 std::vector<std::string> args = {"--seed", "7", "--budget", "40"},
                 const OutsideDatabase* outside = nullptr) {
    std::vector<std::pair<std::string, std::string>> env{{"FAKE_KEZ_FAULT", fault}};
    if (outside != nullptr) {
        env.emplace_back(spool_hiding::outside_variable, outside->dir.path().string());
        // A confined kez cannot link an outside file in: the suite's own care is tested.
        args.push_back("--no-confine");
    }
    return run_suite(EXPLORE_FAKE_SUITE_PATH, std::move(args), env);
}

std::string replay_code(const std::string& failure) {
    const std::string line = "replay this history: kez_explore --replay ";
    const std::size_t at = failure.find(line);
    if (at == std::string::npos) return {};
    const std::size_t from = at + line.size();
    return failure.substr(from, failure.find('\n', from) - from);
}

// The source lines a report's "--> FILE:LINE" points at: that line and the next; empty when
// there is none.
std::string pointed_lines(const std::string& report) {
    const std::size_t arrow = report.find("\n  --> ");
    if (arrow == std::string::npos) return {};
    const std::size_t from = arrow + 7;
    const std::string where = report.substr(from, report.find('\n', from) - from);
    const std::size_t colon = where.rfind(':');
    if (colon == std::string::npos) return {};
    std::filesystem::path file = where.substr(0, colon);
    if (file.is_relative()) file = std::filesystem::path(HOOK_CHAIN_SOURCE_DIR) / file;
    std::ifstream in(file);
    std::string line, lines;
    for (int n = 1, at = std::stoi(where.substr(colon + 1)); std::getline(in, line) && n <= at + 1;
         ++n) {
        if (n >= at) lines += line + "\n";
    }
    return lines;
}

class ExploreFault : public ::testing::TestWithParam<ExploreRow> {};

TEST_P(ExploreFault, IsFoundAndShrunkNamingItsRule) {
    std::optional<OutsideDatabase> outside;
    if (GetParam().links_outside) {
        if (!test_platform::why_no_link_loops().empty()) {
            GTEST_SKIP() << test_platform::why_no_link_loops();
        }
        outside.emplace();
    }
    const SuiteRun run = explore(GetParam().fault.name, {"--seed", "7", "--budget", "40"},
                                 outside ? &*outside : nullptr);
    if (outside) outside->expect_untouched(run.report);
    ASSERT_EQ(run.code, 101) << run.report;
    ASSERT_TRUE(run.failures.contains(the_case)) << run.report;
    const std::string& failure = run.failures.at(the_case);
    bool names_a_rule = false;
    for (const std::string& rule : GetParam().rules) {
        names_a_rule = names_a_rule || failure.find("rule: " + rule) != std::string::npos;
    }
    EXPECT_TRUE(names_a_rule) << failure;
    if (GetParam().may_shrink_to_a_race &&
        failure.find(", but passed when it ran again:\n") != std::string::npos) {
        EXPECT_NE(failure.find("when it was found, it failed with:\n"), std::string::npos)
            << failure;
        EXPECT_FALSE(replay_code(failure).empty()) << failure;
        return;
    }
    EXPECT_NE(failure.find("the contract broke at step "), std::string::npos) << failure;
    EXPECT_NE(failure.find("\n  1. "), std::string::npos) << failure;
    EXPECT_FALSE(replay_code(failure).empty()) << failure;
    // The report points at the check that failed (which says what should be), not at a helper
    // that reports for it.
    const std::string lines = pointed_lines(run.report);
    EXPECT_NE(lines.find("should("), std::string::npos) << "the report points at:\n"
                                                        << lines << "\n"
                                                        << run.report;
}

std::vector<ExploreRow> fault_rows() { return kez_explore_fault_rows(); }

INSTANTIATE_TEST_SUITE_P(Faults, ExploreFault, ::testing::ValuesIn(fault_rows()),
                         [](const auto& info) { return info.param.fault.name; });

// A conforming kez is explored for a number of histories, not of seconds: on a loaded machine a
// budget of seconds can end before the opening has put every rule to the test, and the run would
// pass having checked less. The opening and two random histories.
const std::vector<std::string> conforming_run = {"--seed", "7",        "--histories",
                                                 "3",      "--budget", "300"};

void expect_explored_in_full(const SuiteRun& run) {
    EXPECT_EQ(run.code, 0) << run.report;
    EXPECT_NE(run.report.find("kez_explore: 3 histories ("), std::string::npos) << run.report;
}

TEST(ExploreConformingDouble, Passes) {
    const SuiteRun run = explore("", conforming_run);
    expect_explored_in_full(run);
    EXPECT_NE(run.report.find("kez_explore: seed 7 "), std::string::npos) << run.report;
}

// A run the budget cuts short of a thorough one still passes, but its report says how little it
// explored, what a kez run cost and what budget would do; a run bounded by --histories does not.
class ExploreSummary : public ::testing::Test {
  protected:
    // The note's numbers: what it says it ran, the average ms of a kez run, the part of it that
    // was kez itself and the part that was the suite's, the budget it advises, the states of the
    // world table it never reached.
    struct Light {
        std::string ran;
        int run_ms = 0;
        int kez_ms = 0;
        int suite_ms = 0;
        int budget = 0;
        std::optional<double> opening_seconds;
        std::string never_reached;
    };

    static std::optional<Light> light_note(const std::string& report) {
        std::smatch note;
        const std::regex note_line(
            R"(note: a light run: (.*) in [0-9.]+ s; a kez run took (\d+) ms on average \(kez )"
            R"(itself (\d+) ms, the suite's sandboxes, seeding and checks (\d+) ms\); )"
            R"(--budget (\d+) would give about 30 histories(; the opening \(the histories that )"
            R"(try every rule\) alone took ([0-9.]+) s, more than the budget of \d+ s)?)"
            R"((; never reached: ([a-z_., ]+))?\n)");
        if (!std::regex_search(report, note, note_line)) return std::nullopt;
        Light light;
        light.ran = note[1];
        light.run_ms = std::stoi(note[2]);
        light.kez_ms = std::stoi(note[3]);
        light.suite_ms = std::stoi(note[4]);
        light.budget = std::stoi(note[5]);
        if (note[6].matched) light.opening_seconds = std::stod(note[7]);
        light.never_reached = note[9];
        return light;
    }

    static SuiteRun explore_with_start_cost(int cpu_ms, std::vector<std::string> args) {
        return run_suite(
            EXPLORE_FAKE_SUITE_PATH, std::move(args),
            {{"FAKE_KEZ_FAULT", ""}, {"FAKE_KEZ_START_CPU_MS", std::to_string(cpu_ms)}});
    }
};

// The opening runs to its end whatever the budget, its parts side by side, and a run whose
// opening took longer than the budget says so. No random history starts after the budget.
TEST_F(ExploreSummary, TheOpeningRunsToItsEndWhateverTheBudgetAndSaysSo) {
    const SuiteRun run =
        explore_with_start_cost(20, {"--seed", "7", "--budget", "1", "--history-threads", "4"});
    EXPECT_EQ(run.code, 0) << run.report;
    const std::optional<Light> light = light_note(run.report);
    ASSERT_TRUE(light) << run.report;
    // Random histories may start on a thread the opening's parts left free before the budget
    // ran out, so only the form of the count is fixed; the opening is one history of it.
    std::smatch counted;
    ASSERT_TRUE(std::regex_search(run.report, counted,
                                  std::regex(R"(kez_explore: (\d+) histor(y|ies) \()")))
        << run.report;
    EXPECT_EQ(light->ran,
              "only " + std::string(counted[1]) + (counted[1] == "1" ? " history" : " histories"))
        << run.report;
    ASSERT_TRUE(light->opening_seconds) << run.report;
    EXPECT_GT(*light->opening_seconds, 1.0) << run.report;
    // The CPU a start burns is kez's own time, not the suite's.
    EXPECT_GE(light->kez_ms, 20) << run.report;
    EXPECT_NEAR(light->kez_ms + light->suite_ms, light->run_ms, 1) << run.report;
    EXPECT_GT(light->budget, 30) << "30 histories as long as the opening\n" << run.report;
    // The whole opening ran, so it reached every state of the world table.
    EXPECT_EQ(light->never_reached, "") << run.report;
    std::smatch reached;
    ASSERT_TRUE(
        std::regex_search(run.report, reached, std::regex(R"(; reached (\d+) of (\d+) states\n)")))
        << run.report;
    EXPECT_EQ(reached[1], reached[2]) << run.report;
}

// Two threads whatever the machine has: on many cores, a cheap start and one thread a core would
// make the run thorough.
TEST_F(ExploreSummary, ALightRunSaysHowManyHistoriesItRan) {
    const SuiteRun run =
        explore_with_start_cost(50, {"--seed", "7", "--budget", "12", "--history-threads", "2"});
    EXPECT_EQ(run.code, 0) << run.report;
    std::smatch summary;
    ASSERT_TRUE(std::regex_search(run.report, summary,
                                  std::regex(R"(kez_explore: (\d+) histor(y|ies) \()")))
        << run.report;
    const std::optional<Light> light = light_note(run.report);
    ASSERT_TRUE(light) << run.report;
    // Random histories run beside the opening, so some may be counted while it is still cut short.
    if (light->ran.starts_with("the budget ran out")) {
        GTEST_SKIP() << "the machine did not finish the opening in 12 s";
    }
    EXPECT_EQ(light->ran,
              "only " + std::string(summary[1]) + (summary[1] == "1" ? " history" : " histories"));
    EXPECT_GE(light->kez_ms, 50) << run.report;
    EXPECT_GT(light->budget, 12) << run.report;
}

TEST_F(ExploreSummary, ARunBoundedByHistoriesHasNoNote) {
    const SuiteRun run = explore_with_start_cost(20, {"--seed", "7", "--histories", "2"});
    EXPECT_EQ(run.code, 0) << run.report;
    EXPECT_EQ(run.report.find("a light run"), std::string::npos) << run.report;
}

// The variants differ from the bundled kez only where docs/contract.md leaves the choice to kez
// (where a text is stored, how the output's JSON is laid out and escaped, extra files, chatter on
// standard error): the model must accept each of them.
class ExploreConformingVariant : public ::testing::TestWithParam<std::string> {};

TEST_P(ExploreConformingVariant, Passes) {
    const SuiteRun run = run_suite(EXPLORE_FAKE_SUITE_PATH, conforming_run,
                                   {{"FAKE_KEZ_FAULT", ""}, {"FAKE_KEZ_VARIANT", GetParam()}});
    expect_explored_in_full(run);
}

INSTANTIATE_TEST_SUITE_P(, ExploreConformingVariant, testing::ValuesIn(fake_kez::variant_names()),
                         [](const auto& info) { return info.param; });

// Random histories rarely start two uncached lookups together, so one that does (two hook-checks
// of agents never looked up before) is replayed against the variant whose cache always keeps only
// one of them: the model accepts either.
TEST(ExploreOverlappingLookups, MayLeaveEitherInTheCache) {
    const std::string code =
        "Bswalp3XlhHcs9mclBlvJtStbBXkQ5bSrU7WwFJU+"
        "m0K1uFcRClvJtStbBXkAKAAJMCAAAwDBIQAAEAAAEAAAoABBIQA2DbGyAhg";
    const SuiteRun run =
        run_suite(EXPLORE_FAKE_SUITE_PATH, {"--replay", code},
                  {{"FAKE_KEZ_FAULT", ""}, {"FAKE_KEZ_VARIANT", "cache_lost_by_overlap"}});
    EXPECT_EQ(run.code, 0) << run.report;
    EXPECT_NE(run.report.find("; hook-check for 'ab' (session 's-axx'); hook-check for 'abb' "
                              "(session 's-a')"),
              std::string::npos)
        << "the replay code no longer decodes to the history it was taken from:\n"
        << run.report;
}

// The replay line runs the shrunk history alone, and it fails again at the same step.
TEST(ExploreReplay, RunsTheShrunkHistoryAgain) {
    const SuiteRun found = explore("deliver_trims_text");
    ASSERT_TRUE(found.failures.contains(the_case)) << found.report;
    const std::string& failure = found.failures.at(the_case);
    const std::string code = replay_code(failure);
    ASSERT_FALSE(code.empty()) << failure;
    const SuiteRun again = explore("deliver_trims_text", {"--replay", code});
    ASSERT_EQ(again.code, 101) << again.report;
    const std::string& replayed = again.failures.at(the_case);
    const auto steps = [](const std::string& text) {
        return text.substr(text.find(":\n  1. "), text.find("\n\n") - text.find(":\n  1. "));
    };
    EXPECT_EQ(steps(replayed), steps(failure));

    EXPECT_EQ(explore("", {"--replay", code}).code, 0);
}

// "shrunk from N steps by K shrinks": K, or -1 when the report does not say.
int shrinks_of(const std::string& failure) {
    std::smatch found;
    if (!std::regex_search(failure, found,
                           std::regex("shrunk from [0-9]+ steps? by ([0-9]+) shrink")))
        return -1;
    return std::stoi(found[1]);
}

// With no time to shrink, the history is reported as found, and the report says it was cut short.
TEST(ExploreShrinking, ThatRunsOutOfTimeSaysSoAndReportsTheShortestFoundSoFar) {
    const SuiteRun run =
        explore("deliver_trims_text", {"--seed", "7", "--budget", "40", "--shrink-budget", "0"});
    ASSERT_EQ(run.code, 101) << run.report;
    ASSERT_TRUE(run.failures.contains(the_case)) << run.report;
    const std::string& failure = run.failures.at(the_case);
    EXPECT_EQ(shrinks_of(failure), 0) << failure;
    EXPECT_NE(failure.find(" by 0 shrinks, then shrinking stopped after 0 s: the shortest failing "
                           "history found so far)"),
              std::string::npos)
        << failure;
    EXPECT_NE(failure.find("the contract broke at step "), std::string::npos) << failure;
    EXPECT_FALSE(replay_code(failure).empty()) << failure;
}

// Shrinking tries several candidates at once, but keeps RapidCheck's order: on three threads it
// comes out at the very history, and the very replay code, it comes out at on one. The fault needs
// four steps spread over the opening, so shrinking takes several turns.
TEST(ExploreShrinking, SideBySideComesOutAsOneCandidateAtATime) {
    const auto shrunk = [](const std::string& threads) {
        const SuiteRun run = explore("check_trusts_stale_cache", {"--seed", "7", "--budget", "40",
                                                                  "--history-threads", threads});
        EXPECT_EQ(run.code, 101) << run.report;
        const auto found = run.failures.find(the_case);
        return found == run.failures.end() ? std::string() : found->second;
    };
    const std::string alone = shrunk("1");
    const std::string side_by_side = shrunk("3");
    ASSERT_GE(shrinks_of(alone), 2) << alone;
    const auto history = [](const std::string& failure) {
        const std::size_t from = failure.find("\n  1. ");
        return failure.substr(from, failure.find("\n\n", from) - from);
    };
    EXPECT_EQ(history(side_by_side), history(alone)) << side_by_side;
    EXPECT_EQ(shrinks_of(side_by_side), shrinks_of(alone)) << side_by_side;
    EXPECT_EQ(replay_code(side_by_side), replay_code(alone)) << side_by_side;
}

// The shrunk history runs once for its record, straight from what was generated: RapidCheck's own
// replay would run every history on the path its shrinking took, each failing, so that
// --keep-sandbox failed kept one sandbox per shrink.
TEST(ExploreShrinking, TheShrunkHistoryRunsOnceForTheRecordNotOncePerShrink) {
    TempDir temp;
    const SuiteRun run = run_suite(EXPLORE_FAKE_SUITE_PATH,
                                   {"--seed", "7", "--budget", "40", "--keep-sandbox", "failed"},
                                   {{"FAKE_KEZ_FAULT", "deliver_trims_text"},
                                    {test_platform::temp_dir_variable, temp.path().string()}});
    ASSERT_EQ(run.code, 101) << run.report;
    ASSERT_TRUE(run.failures.contains(the_case)) << run.report;
    const std::string& failure = run.failures.at(the_case);
    ASSERT_GE(shrinks_of(failure), 1) << "the test needs a history that was shrunk:\n" << failure;
    EXPECT_EQ(failure.find("shrinking stopped"), std::string::npos) << failure;
    std::size_t kept = 0;
    for (std::size_t at = 0; (at = run.report.find("kept sandbox ", at)) != std::string::npos;
         ++at) {
        ++kept;
    }
    EXPECT_EQ(kept, 1u) << run.report;
    const auto on_disk = std::distance(std::filesystem::directory_iterator(temp.path()),
                                       std::filesystem::directory_iterator());
    EXPECT_EQ(on_disk, 1) << run.report;
}

}  // namespace
