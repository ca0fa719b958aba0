// What each named check of the cases says when it fails, that it says nothing when it passes, and
// that it points at the line that called it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "harness/check.hpp"
#include "support/checks.hpp"
#include "support/files.hpp"
#include "support/sandbox.hpp"

namespace {

using support::absent;
using support::present;

// Stands for "no failure" in the rows below. The parentheses set it apart from the failure texts
// the rows expect.
const std::string passed = "(passed)";

// Turns a check's outcome into a string that a table can compare: the text of the CheckFailure it
// throws, or passed if it returns. Other exceptions are not caught here and end the test.
std::string failure_of(const std::function<void()>& check) {
    try {
        check();
    } catch (const harness::CheckFailure& failure) {
        return failure.text();
    }
    return passed;
}

TEST(NamedChecks, SayWhatFailedInTheCasesWordsAndNothingWhenTheyPass) {
    const support::SandboxHome home = support::SandboxHome::create();
    const support::SandboxPath perch = home.root() / "perch";
    support::create_directory_chain(perch);
    // The one entry made in perch. The rows rely on .has-messages and cache not existing, so
    // asking for those as present must fail and asking for cache as absent must pass.
    support::replace_file(perch / ".idle-ready", "");
    // Different text on each stream and a non-zero code, so a message quoting the wrong stream or
    // code would not match.
    const support::HookRun loud{"out text", "err text", 2};
    // White space but not empty: expect_white_space_output accepts it, while expect_no_output must
    // fail and quote the space and the newline.
    const support::HookRun blank{" \n", "", 0};
    struct Row {
        const char* what;
        // The lambdas capture perch, loud and blank by reference, so the rows must run while those
        // are in scope.
        std::function<void()> check;
        std::string failure;
    };
    const Row rows[] = {
        {"a marker there", [&] { support::expect_marker(perch, ".idle-ready", present); }, passed},
        {"a marker that should be gone",
         [&] { support::expect_marker(perch, ".idle-ready", absent); },
         R"(assertion failed: !perch.join(".idle-ready").exists())"},
        {"a marker that should be there",
         [&] { support::expect_marker(perch, ".has-messages", present); },
         R"(assertion failed: perch.join(".has-messages").exists())"},
        {"a marker with a message",
         [&] { support::expect_marker(perch, ".has-messages", present, "should be set"); },
         "should be set"},
        {"an entry", [&] { support::expect_entry(perch / "cache", present, "should exist"); },
         "should exist"},
        {"an entry gone", [&] { support::expect_entry(perch / "cache", absent, "no"); }, passed},
        {"an exit with its stderr",
         [&] {
             // With its_stderr the message is followed by loud's "err text", then by the found 2
             // and the expected 0 on lines of their own. The next row passes no message and gets
             // just those two lines.
             support::expect_exit_0(loud, "should exit 0, stderr: ", support::Shown::its_stderr);
         },
         "should exit 0, stderr: err text\nfound: 2\nexpected: 0"},
        {"an exit", [&] { support::expect_exit_0(loud); }, "found: 2\nexpected: 0"},
        {"exit 0", [&] { support::expect_exit_0(blank, "should exit 0"); }, passed},
        {"output without the text",
         [&] { support::expect_output_contains(loud, "missing", "should say it, got: "); },
         "should say it, got: out text"},
        {"output with the text", [&] { support::expect_output_contains(loud, "out", "x"); },
         passed},
        {"output that repeats",
         [&] { support::expect_output_lacks(loud, "text", "should not repeat it"); },
         "should not repeat it"},
        {"output that does not", [&] { support::expect_output_lacks(blank, "text", "x"); }, passed},
        {"output not white space",
         [&] { support::expect_white_space_output(loud, "should be empty, got: "); },
         "should be empty, got: out text"},
        {"white space", [&] { support::expect_white_space_output(blank, "x"); }, passed},
        {"white space is output",
         [&] { support::expect_no_output(blank, "should print nothing, got: "); },
         "should print nothing, got:  \n"},
        {"a text without it", [&] { support::expect_contains("abc", "d", "got: "); }, "got: abc"},
    };
    // A mismatch does not stop the loop, so one run reports every row that differs, named by what.
    for (const Row& row : rows) EXPECT_EQ(failure_of(row.check), row.failure) << row.what;

    // Gives the line of the expect_marker call, which must stay exactly two lines below this one;
    // a line put in between breaks the comparison.
    const unsigned line = __LINE__ + 2;
    try {
        support::expect_marker(perch, ".has-messages", present);
        ADD_FAILURE() << "the check passed";
    } catch (const harness::CheckFailure& failure) {
        EXPECT_EQ(failure.where().line(), line);
    }
}

}  // namespace
