/*
 * Runs a suite program with one fault or variant chosen through environment variables and holds
 * its report against a fault row. expect_outcomes turns the row into arguments and environment,
 * calls run_suite once, then walks the selected cases: those the row lists must fail with the
 * listed text, the others must pass. listed_cases and cases_registered_with_ctest supply such case
 * names, one from the program's own listing, the other from the test file ctest reads. The private
 * temporary directory ties the steps together: sandbox paths in it become {sandbox} before texts
 * are compared, and it must be empty at the end.
 */
#include "fault_outcomes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <utility>

#include "fake_kez/spool_hiding.hpp"
#include "outside_database.hpp"
#include "suite_run.hpp"
#include "test_platform.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

// Sandbox homes have random names; expected texts say {sandbox} for them.
std::string with_sandbox_placeholder(std::string text, const fs::path& tmp) {
    const std::string prefix = (tmp / "hook_chain-").string();
    constexpr std::size_t unique_part = 6;  // mkdtemp's XXXXXX
    // With tmp /tmp/t1, "/tmp/t1/hook_chain-aB3dE9/.claude" becomes "{sandbox}/.claude". The
    // search goes on from the placeholder itself, which does not contain the prefix, so the loop
    // ends.
    for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
        text.replace(at, prefix.size() + unique_part, "{sandbox}");
    }
    return text;
}

const std::string any_text = "{any}";

// `expected` ends with {any}: `text` starts with what comes before it.
bool matches(const std::string& text, const std::string& expected) {
    // The caller must have checked that expected ends with {any}: the sizes are unsigned, and for
    // a shorter text the subtraction would wrap. "deliver failed{any}" compares just "deliver
    // failed".
    return text.starts_with(
        std::string_view(expected).substr(0, expected.size() - any_text.size()));
}

}  // namespace

std::vector<std::string> listed_cases(const std::string& suite) {
    const SuiteRun run = run_suite(suite, {"--list"}, {});
    // Without the throw, a program that cannot list its cases would look like one with an empty
    // catalogue.
    if (run.code != 0) {
        throw std::runtime_error(suite + " --list exited " + std::to_string(run.code) + ":\n" +
                                 run.report);
    }
    std::vector<std::string> names;
    std::istringstream list(run.report);
    for (std::string name; std::getline(list, name);) names.push_back(name);
    return names;
}

std::vector<std::string> cases_registered_with_ctest(const std::string& case_tests_file,
                                                     const std::string& prefix) {
    // Each test is written as add_test([=[<prefix>.<case>]=] ...).
    const std::string opening = "add_test([=[" + prefix + ".";
    std::vector<std::string> names;
    std::istringstream file(read_text(case_tests_file));
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with(opening)) continue;
        const std::size_t from = opening.size();
        // The line add_test([=[hook_chain.sets]=] ...) gives "sets". File order is kept, as the
        // names are compared with the listing as a sequence.
        names.push_back(line.substr(from, line.find("]=]", from) - from));
    }
    return names;
}

// GTEST_SKIP and ASSERT_TRUE return from this function alone; the caller's next statement still
// runs.
void expect_outcomes(const std::string& suite, const FaultRow& row, std::vector<std::string> args,
                     const std::vector<std::string>& selected, const std::string& variant) {
    SCOPED_TRACE("fault " + row.fault.name + " variant " + variant + " with args " +
                 testing::PrintToString(args));
    const TempDir tmp;
    std::string program = suite;
    if (row.needs == Needs::unprivileged_user) {
        const std::string why_not = test_platform::run_unprivileged(program, args, tmp.path());
        if (!why_not.empty()) GTEST_SKIP() << why_not;
    }
    if (row.needs == Needs::link_loops && !test_platform::why_no_link_loops().empty()) {
        GTEST_SKIP() << test_platform::why_no_link_loops();
    }
    std::optional<OutsideDatabase> outside;
    std::vector<std::pair<std::string, std::string>> env{
        {"FAKE_KEZ_FAULT", row.fault.name},
        {"FAKE_KEZ_VARIANT", variant},
        {test_platform::temp_dir_variable, tmp.path().string()}};
    if (row.needs == Needs::outside_database) {
        if (!test_platform::why_no_link_loops().empty()) {
            GTEST_SKIP() << test_platform::why_no_link_loops();
        }
        outside.emplace();
        env.emplace_back(spool_hiding::outside_variable, outside->dir.path().string());
    }
    // A confined kez cannot link an outside file in, nor move its sandbox (the kernel refuses):
    // what is tested here is the suite's own care for where the kernel cannot help.
    if (row.needs == Needs::outside_database || row.needs == Needs::unconfined) {
        args.push_back("--no-confine");
    }
    const auto start = std::chrono::steady_clock::now();
    const SuiteRun run = run_suite(program, args, env);
    // Checked before the outcomes, because the ASSERT_TRUE below can leave the function early.
    if (outside) outside->expect_untouched(run.report);
    EXPECT_GE(std::chrono::steady_clock::now() - start, row.at_least);
    EXPECT_EQ(run.passed.size() + run.failures.size(), selected.size()) << run.report;
    // The loop after this one walks the selected names, so a row naming some other case would go
    // unnoticed there.
    for (const auto& [name, text] : row.failures) {
        EXPECT_TRUE(std::ranges::find(selected, name) != selected.end())
            << "the row expects " << name << " to fail, but it is no case selected from " << suite;
    }
    for (const std::string& name : selected) {
        const auto expected = row.failures.find(name);
        if (expected == row.failures.end()) {
            // The failure's own text first: a log that keeps only the head still shows it.
            const auto failed = run.failures.find(name);
            EXPECT_TRUE(run.passed.count(name))
                << name << " should pass"
                << (failed == run.failures.end() ? std::string()
                                                 : "; it failed with:\n" + failed->second)
                << "\nthe whole report:\n"
                << run.report;
        } else {
            // An ASSERT, since at(name) on the next line would throw for a case that did not fail.
            ASSERT_TRUE(run.failures.count(name)) << name << " should fail\n" << run.report;
            const std::string text = with_sandbox_placeholder(run.failures.at(name), tmp.path());
            if (expected->second.ends_with(any_text)) {
                EXPECT_TRUE(matches(text, expected->second))
                    << name << "\n  found: " << testing::PrintToString(text)
                    << "\n  expected: " << testing::PrintToString(expected->second);
            } else {
                EXPECT_EQ(text, expected->second) << name;  // with gtest's diff of the two
            }
        }
    }
    EXPECT_EQ(run.code, row.failures.empty() ? 0 : 101) << run.report;
    if (row.leaves_a_directory_at_a_sandbox_path) {
        for (const fs::directory_entry& entry : fs::directory_iterator(tmp.path())) {
            // is_directory follows links, hence the second test. The entry is removed even when
            // the check fails, so the emptiness check below covers what is left.
            EXPECT_TRUE(entry.is_directory() && !entry.is_symlink()) << entry.path();
            fs::remove_all(entry.path());
        }
    }
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the suite left entries in its TMPDIR";
}
