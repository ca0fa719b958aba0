// The harness on a tiny catalogue of its own: selection, listing, exit statuses, failure reports,
// one named thread per case, cases running at once, and the report formats.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "harness/case_context.hpp"
#include "harness/check.hpp"
#include "harness/console_report.hpp"
#include "harness/junit_report.hpp"
#include "harness/kept_sandbox.hpp"
#include "harness/report_text.hpp"
#include "harness/run.hpp"
#include "harness/status_line.hpp"
#include "harness/system.hpp"
#include "test_platform.hpp"
#include "test_support.hpp"
#include "text/xml.hpp"

namespace {

using harness::Case;
using harness::Catalogue;

// What one harness run gave back. With a watched buffer the console text goes there instead, and
// out stays empty.
struct HarnessRun {
    int status;
    std::string out, err;
};

// The console report as it is written, readable by a case while the run goes on.
class WatchedText : public std::streambuf {
  public:
    // Searches all the text written so far, so a needle written before the call, or in several
    // pieces, is found too. There is no time limit: wait for a text that the run prints without
    // needing the waiting case to finish.
    void wait_for(std::string_view needle) {
        std::unique_lock lock(mutex_);
        grown_.wait(lock, [&] { return text_.find(needle) != std::string::npos; });
    }
    // Returns a copy made under the lock, because the harness may be appending from another
    // thread.
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    // The buffer sets no put area, so a single character put into the stream arrives here and is
    // passed on to xsputn, which keeps the locking and waking in one place. For end-of-file there
    // is nothing to store, and not_eof reports success; returning eof would set the stream's bad
    // bit.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        {
            std::lock_guard lock(mutex_);
            text_.append(s, static_cast<std::size_t>(n));
        }
        // Woken after the lock is released, so a waiter can take the mutex at once. Without this
        // call a case in wait_for would sleep on although its text had arrived.
        grown_.notify_all();
        return n;
    }

    // Guards text_, which the harness writes while a case may be reading it.
    std::mutex mutex_;
    std::condition_variable grown_;
    std::string text_;
};

// Runs the harness in this process as if started from a command line, with in-memory streams for
// the console. Just the two streams are given to the host; tests that need a terminal, CI, a
// hostname or other settings call run_harness themselves.
HarnessRun run(const Catalogue& catalogue, std::vector<std::string> args,
               std::streambuf* watched_out = nullptr) {
    // Done before the pointers are taken: argv borrows the characters of args, and an insertion
    // afterwards could move the strings and leave the pointers dangling.
    args.insert(args.begin(), "mini");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream plain_out, err;
    // A plain ostream placed over one of two buffers. When no watched buffer is given it writes
    // into plain_out's own, which is why the text can be read from plain_out at the end.
    std::ostream out(watched_out != nullptr ? watched_out : plain_out.rdbuf());
    const int status = harness::run_harness("mini", catalogue, static_cast<int>(argv.size()),
                                            argv.data(), {out, err});
    return {status, plain_out.str(), err.str()};
}

// A case fails by throwing, so an empty body passes.
Case passing(std::string name) {
    return {std::move(name), [] {}};
}

// The names and their order carry meaning for many tests: "alpha" selects two cases, "fails"
// selects two others, and "beta" is a single passing one. The three passing cases stand before the
// three failing ones, so a run on one thread with --fail-fast passes three, fails check_fails and
// leaves two not run. A case added or moved here changes those expected counts.
Catalogue mini_catalogue() {
    return {
        passing("alpha_one"),
        passing("alpha_two"),
        passing("beta"),
        {"check_fails", [] { harness::check(false, "the thing should hold"); }},
        {"equality_fails", [] { harness::check_eq(1, 0); }},
        {"throws", [] { throw std::runtime_error("boom: underlying"); }},
    };
}

// Names of the cases the report says passed or failed, sorted by name.
std::vector<std::string> outcomes(const std::string& report, const char* word) {
    std::vector<std::string> names;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const std::string prefix = std::string(word);
        // The word must start the line and be followed by a space, so the summary "mini: 3 passed,
        // 1 failed" and the "---- name ----" headings do not count as outcomes. The word may hold
        // a space itself, as "not run" does.
        if (line.rfind(prefix + " ", 0) != 0) continue;
        std::string name = line.substr(prefix.size());
        // Outcome words are padded to line the names up: from "ok      sleepy (...)" the padding
        // goes first, then the name is cut at the next space. A case name with a space in it would
        // be cut short.
        name.erase(0, name.find_first_not_of(' '));
        names.push_back(name.substr(0, name.find(' ')));
    }
    // Cases that run at once are reported as they finish, so the order in the report can change
    // from run to run. Sorting lets a test compare with a fixed list, which must then be sorted as
    // well.
    std::sort(names.begin(), names.end());
    return names;
}

using Names = std::vector<std::string>;

// Every row goes through --list, so the selection is checked without running a case: three of the
// cases in the catalogue would fail.
TEST(HarnessSelection, FiltersExactSkipAndListPickTheRightCases) {
    struct Row {
        std::vector<std::string> args;
        Names listed;
    };
    // A plain filter matches part of a name and several filters add up: "one" and "beta" give
    // alpha_one and beta. With --exact the whole name must match, so "alpha" selects nothing.
    // --skip takes away from what the filters chose, and with no filter it takes away from the
    // whole catalogue.
    const std::vector<Row> rows = {
        {{}, {"alpha_one", "alpha_two", "beta", "check_fails", "equality_fails", "throws"}},
        {{"alpha"}, {"alpha_one", "alpha_two"}},
        {{"one", "beta"}, {"alpha_one", "beta"}},
        {{"--exact", "alpha"}, {}},
        {{"--exact", "alpha_two", "beta"}, {"alpha_two", "beta"}},
        {{"alpha", "--skip", "two"}, {"alpha_one"}},
        {{"--skip", "fails", "--skip", "throw", "--skip", "alpha"}, {"beta"}},
        {{"nothing_matches"}, {}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = row.args;
        args.push_back("--list");
        const HarnessRun r = run(mini_catalogue(), args);
        // Stays empty for a row that lists nothing: such a listing prints no line at all on
        // standard output, and its status is still 0.
        std::string expected;
        for (const std::string& name : row.listed) expected += name + "\n";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected) << testing::PrintToString(row.args);
    }
}

// The status is 0 as long as no selected case failed, which includes a selection that is empty. A
// single failure makes it 101, however many cases passed.
TEST(HarnessExitStatus, FollowsTheOutcomeOfTheSelectedCases) {
    struct Row {
        std::vector<std::string> args;
        int status;
        Names passed, failed;
    };
    const std::vector<Row> rows = {
        {{"alpha"}, 0, {"alpha_one", "alpha_two"}, {}},
        {{"nothing_matches"}, 0, {}, {}},
        {{"beta", "check_fails"}, 101, {"beta"}, {"check_fails"}},
        {{}, 101, {"alpha_one", "alpha_two", "beta"}, {"check_fails", "equality_fails", "throws"}},
    };
    for (const Row& row : rows) {
        const HarnessRun r = run(mini_catalogue(), row.args);
        EXPECT_EQ(r.status, row.status) << r.out;
        EXPECT_EQ(outcomes(r.out, "ok"), row.passed) << r.out;
        EXPECT_EQ(outcomes(r.out, "FAILED"), row.failed) << r.out;
        // For "beta" and "check_fails" this is "mini: 1 passed, 1 failed". The newline put before
        // it in the check makes sure the summary stands on a line of its own, and ends_with that
        // nothing follows it.
        const std::string summary = "mini: " + std::to_string(row.passed.size()) + " passed, " +
                                    std::to_string(row.failed.size()) + " failed\n";
        EXPECT_TRUE(r.out.ends_with("\n" + summary)) << r.out;
    }
}

// A refused command line ends before the run starts: standard output stays empty, without even the
// "running ..." line, and standard error holds exactly the reason and the pointer to --help.
TEST(HarnessExitStatus, RejectedArgumentsGetOneLineAndAPointerToHelp) {
    struct Row {
        std::vector<std::string> args;
        std::string reason;
    };
    // 0 is a number below the range and gets a shorter message than "x" and "-2", which are
    // refused as no whole number of at least 1 and are quoted back. The two spellings "--junit
    // a.xml" and "--junit=a.xml" count as the same option when repeats are counted. "json" is a
    // known format, refused here because --list is absent.
    const std::vector<Row> rows = {
        {{"--test-threads", "0"}, "--test-threads: N must be at least 1"},
        {{"--test-threads", "x"},
         "--test-threads: N must be a whole number of at least 1, got 'x'"},
        {{"--test-threads", "-2"},
         "--test-threads: N must be a whole number of at least 1, got '-2'"},
        {{"--color", "sometimes"}, "--color: WHEN must be auto, always or never, got 'sometimes'"},
        {{"--color", "1"}, "--color: WHEN must be auto, always or never, got '1'"},
        {{"--no-such-option"}, "unknown option --no-such-option"},
        {{"--junit"}, "--junit needs a value"},
        {{"--junit", "a.xml", "--junit", "b.xml"}, "--junit was given 2 times; give it once"},
        {{"--junit=a.xml", "--junit", "b.xml"}, "--junit was given 2 times; give it once"},
        {{"--repeat", "0"}, "--repeat: N must be at least 1"},
        {{"--repeat", "often"},
         "--repeat: N must be a whole number of at least 1 or until-failure, got 'often'"},
        {{"--keep-sandbox=some"}, "--keep-sandbox: WHICH must be failed, all or none, got 'some'"},
        {{"--list", "--format", "yaml"}, "--format: FORMAT must be text or json, got 'yaml'"},
        {{"--format", "json"}, "--format: only goes with --list"},
    };
    for (const Row& row : rows) {
        const HarnessRun r = run(mini_catalogue(), row.args);
        EXPECT_EQ(r.status, 101) << testing::PrintToString(row.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "mini: " + row.reason + "\nRun 'mini --help' to see the options.\n");
    }
}

TEST(HarnessExitStatus, HelpListsTheOptionsAndNamesWhatIsUnderTest) {
    std::ostringstream out, err;
    std::vector<const char*> argv{"mini", "--help"};
    // Asking for help is no error: the status is 0, although the same catalogue would give 101 if
    // its cases were run.
    EXPECT_EQ(harness::run_harness("mini", mini_catalogue(), 2, argv.data(), {out, err},
                                   {"gadget", "/opt/gadget"}),
              0);
    EXPECT_NE(out.str().find("--test-threads"), std::string::npos);
    EXPECT_NE(out.str().find("--junit"), std::string::npos);
    EXPECT_NE(out.str().find("gadget under test: /opt/gadget"), std::string::npos) << out.str();
}

// A program's own option, also given by a variable of the environment, that chooses what is under
// test: the command line wins, an empty variable counts as unset, a refused value names where it
// came from, and the reports name what was chosen.
TEST(HarnessProgramOptions, TheEnvironmentGivesWhatTheCommandLineDoesNot) {
    struct Row {
        std::vector<std::string> args;
        std::optional<std::string> variable;
        int status;
        std::string first_line, err;
    };
    const std::string refused = "\nRun 'mini --help' to see the options.\n";
    // The fifth row shows that a variable the command line overrides is not even looked at:
    // "broken" would have been refused. The refusals differ only in the name before the reason,
    // --gadget or MINI_GADGET, so the user knows which of the two to correct.
    const std::vector<Row> rows = {
        {{}, std::nullopt, 0, "running 1 case; gadget under test: /built", ""},
        {{}, "/from-env", 0, "running 1 case; gadget under test: /from-env", ""},
        {{}, "", 0, "running 1 case; gadget under test: /built", ""},
        {{"--gadget", "/given"}, "/from-env", 0, "running 1 case; gadget under test: /given", ""},
        {{"--gadget=/given"}, "broken", 0, "running 1 case; gadget under test: /given", ""},
        {{}, "broken", 101, "", "mini: MINI_GADGET: not a gadget: 'broken'" + refused},
        {{"--gadget", "broken"},
         "/from-env",
         101,
         "",
         "mini: --gadget: not a gadget: 'broken'" + refused},
        // A value that names nothing to run: 2, not the status of a run that failed.
        {{"--gadget", "gone"}, std::nullopt, 2, "", "mini: --gadget: names no gadget" + refused},
        {{}, "gone", 2, "", "mini: MINI_GADGET: names no gadget" + refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args) + " " + testing::PrintToString(row.variable));
        // Made anew for each row, because the option's function writes into it. The expected first
        // line shows the value after that write, so the harness has to read this same object once
        // the options are taken, not a copy made before.
        harness::UnderTest under_test{"gadget", "/built"};
        const harness::ProgramOptions options{
            {"--gadget", "PATH", "the gadget to test",
             [&under_test](const std::string& value) {
                 // The type of the exception decides the status: invalid_argument gives 101 and
                 // harness::RefusedValue gives 2. In both cases the harness puts the program and
                 // the source in front of the text, as in "mini: --gadget: names no gadget".
                 if (value == "broken")
                     throw std::invalid_argument("not a gadget: '" + value + "'");
                 if (value == "gone") throw harness::RefusedValue("names no gadget");
                 under_test.value = value;
             },
             "MINI_GADGET"}};
        std::vector<std::string> args = row.args;
        // Selects one passing case, so an accepted row ends with 0 and its first line reads
        // "running 1 case". The row's own arguments come after these.
        args.insert(args.begin(), {"mini", "--exact", "beta"});
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        harness::HostProgram host{out, err};
        // Stands in for the process environment, so rows can set or unset the variable without
        // touching the real one. No value means unset, while the second row after it returns an
        // empty string, which the harness has to treat in the same way.
        host.environment = [&](const std::string& name) -> std::optional<std::string> {
            if (name != "MINI_GADGET") return std::nullopt;
            return row.variable;
        };
        const int status =
            harness::run_harness("mini", mini_catalogue(), static_cast<int>(argv.size()),
                                 argv.data(), host, under_test, options);
        EXPECT_EQ(status, row.status);
        // For a refused row the output is empty: find gives npos, substr returns the empty text,
        // and that equals the empty first_line.
        EXPECT_EQ(out.str().substr(0, out.str().find('\n')), row.first_line) << out.str();
        EXPECT_EQ(err.str(), row.err);
    }
}

// An option without a value name is a flag: taken without a value, once however often it is given,
// and shown in --help without one.
TEST(HarnessProgramOptions, AFlagTakesNoValue) {
    struct Row {
        std::vector<std::string> args;
        int accepted;
    };
    // Given twice, the flag's function still runs once. In the last row the flag stands before
    // another option and must not take "--exact" as its value.
    const Row rows[] = {{{}, 0},
                        {{"--plain"}, 1},
                        {{"--plain", "--plain"}, 1},
                        {{"--plain", "--exact", "beta"}, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        int accepted = 0;
        // A start value the harness never passes, so a function that was not called can be told
        // from one called with the empty string.
        std::string value = "unset";
        const harness::ProgramOptions options{
            {"--plain", "", "run the gadget plainly", [&](const std::string& given) {
                 ++accepted;
                 value = given;
             }}};
        std::vector<std::string> args = row.args;
        args.insert(args.begin(), {"mini", "beta"});
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        EXPECT_EQ(harness::run_harness("mini", mini_catalogue(), static_cast<int>(argv.size()),
                                       argv.data(), {out, err}, {}, options),
                  0)
            << err.str();
        EXPECT_EQ(accepted, row.accepted);
        EXPECT_EQ(value, row.accepted > 0 ? "" : "unset");
    }
    std::ostringstream help, err;
    std::vector<const char*> help_args{"mini", "--help"};
    harness::run_harness("mini", mini_catalogue(), 2, help_args.data(), {help, err}, {},
                         {{"--plain", "", "run the gadget plainly", [](const std::string&) {}}});
    EXPECT_NE(help.str().find("--plain"), std::string::npos) << help.str();
    EXPECT_NE(help.str().find("run the gadget plainly"), std::string::npos) << help.str();
}

TEST(HarnessProgramOptions, HelpNamesTheVariableAndVersionPrintsTheVersion) {
    // The last member names the variable. --help adds "(or set MINI_GADGET)" to the option's
    // description from it, so the description itself need not mention the variable.
    const harness::ProgramOptions options{
        {"--gadget", "PATH", "the gadget to test", [](const std::string&) {}, "MINI_GADGET"}};
    std::ostringstream help, version, err;
    std::vector<const char*> help_args{"mini", "--help"};
    EXPECT_EQ(harness::run_harness("mini", mini_catalogue(), 2, help_args.data(), {help, err}, {},
                                   options),
              0);
    EXPECT_NE(help.str().find("the gadget to test (or set MINI_GADGET)"), std::string::npos)
        << help.str();
    harness::HostProgram host{version, err};
    // Setting a version is what makes --version exist. The same arguments without it, further
    // down, are refused as an unknown option with status 101.
    host.version = "2.5.1";
    std::vector<const char*> version_args{"mini", "--version"};
    EXPECT_EQ(harness::run_harness("mini", mini_catalogue(), 2, version_args.data(), host), 0);
    EXPECT_EQ(version.str(), "mini 2.5.1\n");
    EXPECT_EQ(err.str(), "");
    // A program that has no version has no such option.
    std::ostringstream none_out, none_err;
    EXPECT_EQ(harness::run_harness("mini", mini_catalogue(), 2, version_args.data(),
                                   {none_out, none_err}),
              101);
    EXPECT_EQ(none_err.str(),
              "mini: unknown option --version\nRun 'mini --help' to see the options.\n");
}

// A long case's live status line: on a terminal outside CI only, never with --color never, and
// erased before the report's next line, so the console ends with no trace of it.
TEST(HarnessStatusLine, IsShownOnATerminalOutsideCiAndErasedBeforeTheCaseLine) {
    struct Row {
        bool terminal, ci;
        std::vector<std::string> args;
        bool shown;
    };
    // The line needs a terminal, no CI and a colour mode other than never. "--color always" does
    // not bring it to a pipe: the carriage returns would end up in the captured text.
    const std::vector<Row> rows = {
        {true, false, {}, true},
        {true, false, {"--color", "always"}, true},
        {true, true, {}, false},
        {false, false, {}, false},
        {false, false, {"--color", "always"}, false},
        {true, false, {"--color", "never"}, false},
    };
    // 107 bytes long, 7 for "step 2 " and 100 for the rest, so it has to be cut to the 79 bytes
    // looked for below.
    const std::string long_text = "step 2 " + std::string(100, 'x');
    const Catalogue catalogue{{"long_case", [&] {
                                   harness::show_status("step 1");
                                   harness::show_status(long_text);
                               }}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args) + (row.terminal ? " terminal" : " pipe") +
                     (row.ci ? " CI" : ""));
        std::vector<std::string> args = row.args;
        args.insert(args.begin(), "mini");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        EXPECT_EQ(harness::run_harness("mini", catalogue, static_cast<int>(argv.size()),
                                       argv.data(), {out, err, row.terminal, row.ci}),
                  0);
        const std::string text = out.str();
        // The rest of the report uses no carriage return, so a single one would betray a status
        // line.
        if (!row.shown) {
            EXPECT_EQ(text.find('\r'), std::string::npos) << testing::PrintToString(text);
            continue;
        }
        // Each update goes back to the line's start, writes the text and clears what is left of an
        // older, longer text with ESC [ K. The positions are kept to compare their order
        // afterwards.
        const std::size_t first = text.find("\rstep 1\x1b[K");
        const std::size_t second = text.find("\r" + long_text.substr(0, 79) + "\x1b[K");
        // The last place where the clearing sequence follows a carriage return directly, with no
        // text between them: the line being wiped, not updated.
        const std::size_t erased = text.rfind("\r\x1b[K");
        const std::size_t case_line = text.find("long_case");
        ASSERT_NE(first, std::string::npos) << testing::PrintToString(text);
        ASSERT_NE(second, std::string::npos) << testing::PrintToString(text);
        EXPECT_LT(first, second);
        // The long text cut to 79 bytes, then erased, and only then the case's line.
        EXPECT_EQ(erased, second + 1 + 79 + 3) << testing::PrintToString(text);
        EXPECT_LT(erased, case_line);
        // After the wipe no update may come, or a status text would be left standing on the
        // console.
        EXPECT_EQ(text.find('\r', erased + 1), std::string::npos) << testing::PrintToString(text);
    }
    // Outside a run nothing is shown.
    harness::show_status("nobody is watching");
}

TEST(HarnessSelection, FiltersThatSelectNothingAreNamedOnStandardError) {
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    // The message repeats the selection: the filters in quotes, then --exact, then each --skip. In
    // the third row "beta" matches the filter but also holds "et", so --skip drops it again. A
    // selection that is empty stays a success with status 0, which makes this line the one sign of
    // a mistyped name.
    const std::vector<Row> rows = {
        {{"nothing_matches"}, "mini: no case selected by 'nothing_matches'\n"},
        {{"--exact", "alpha", "bet"}, "mini: no case selected by 'alpha' 'bet' --exact\n"},
        {{"beta", "--skip", "et"}, "mini: no case selected by 'beta' --skip 'et'\n"},
        {{"--list", "nope"}, "mini: no case selected by 'nope'\n"},
        {{"beta"}, ""},
    };
    for (const Row& row : rows) {
        const HarnessRun r = run(mini_catalogue(), row.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, row.err) << testing::PrintToString(row.args);
    }
    // An empty catalogue run without filters has nothing to name.
    EXPECT_EQ(run({}, {}).err, "");
}

TEST(HarnessExitStatus, AFailedWriteOfTheListingOrReportIs101) {
    std::ostringstream err;
    // With working streams both runs below would end with 0: the listing runs nothing and the
    // "alpha" cases pass. The 101 can therefore come from the output alone.
    FailingStream broken;
    std::vector<const char*> list_args{"mini", "--list"};
    EXPECT_EQ(harness::run_harness("mini", mini_catalogue(), 2, list_args.data(), {broken, err}),
              101);
    std::vector<const char*> run_args{"mini", "alpha"};
    EXPECT_EQ(harness::run_harness("mini", mini_catalogue(), 2, run_args.data(), {broken, err}),
              101);

    const HarnessRun junit =
        run(mini_catalogue(), {"alpha", "--junit", "/nonexistent-dir/report.xml"});
    EXPECT_EQ(junit.status, 101);
    EXPECT_NE(junit.err.find("/nonexistent-dir/report.xml"), std::string::npos);
}

TEST(HarnessFailures, ReportCarriesTheFullTextOfEachKindOfFailure) {
    // "fails" selects check_fails and equality_fails. check_eq takes the found value first and the
    // expected one second, so check_eq(1, 0) prints "found: 1" above "expected: 0", with no line
    // before them as it was given no message.
    const HarnessRun r = run(mini_catalogue(), {"fails", "throws"});
    EXPECT_NE(r.out.find("---- check_fails ----\nthe thing should hold\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("---- equality_fails ----\nfound: 1\nexpected: 0\n"), std::string::npos);
    EXPECT_NE(r.out.find("---- throws ----\nboom: underlying\n"), std::string::npos);
}

TEST(HarnessChecks, MessagesForEachKindOfCheck) {
    // Runs one check and gives back its failure text, or "<passed>" when nothing was thrown. Just
    // CheckFailure is caught: another exception leaves the helper and fails the test.
    const auto text_of = [](const std::function<void()>& body) -> std::string {
        try {
            body();
        } catch (const harness::CheckFailure& f) {
            return f.what();
        }
        return "<passed>";
    };
    EXPECT_EQ(text_of([] { harness::check(true, "x"); }), "<passed>");
    EXPECT_EQ(text_of([] { harness::check_eq(2, 2, "x"); }), "<passed>");
    EXPECT_EQ(text_of([] { harness::check(false, "it should"); }), "it should");
    EXPECT_EQ(text_of([] { harness::check_that(false, "!a.b()"); }), "assertion failed: !a.b()");
    EXPECT_EQ(text_of([] { harness::check_eq(-1, 0, "should exit 0"); }),
              "should exit 0\nfound: -1\nexpected: 0");
    // The two sides may have different integer types, here 64 bits against int.
    EXPECT_EQ(text_of([] { harness::check_eq(std::int64_t{2}, 1); }), "found: 2\nexpected: 1");
}

// A failed check leaves the case by an exception, so the locals are destroyed on the way out, the
// last one made first. Cases rely on this to give up what they hold without cleaning up after each
// check.
TEST(HarnessFailures, AFailedCheckReleasesWhatTheCaseHoldsInReverseOrder) {
    std::vector<std::string> released;
    struct Holder {
        std::vector<std::string>& log;
        std::string name;
        // Both holders are built in place and never copied or moved, so each one logs its name
        // exactly once.
        ~Holder() { log.push_back(name); }
    };
    const Catalogue catalogue{{"holds", [&] {
                                   Holder first{released, "first"};
                                   Holder second{released, "second"};
                                   harness::check(false, "stop here");
                                   // Missing from the expected list, which shows that check() does
                                   // not return after a failure.
                                   released.push_back("not reached");
                               }}};
    EXPECT_EQ(run(catalogue, {}).status, 101);
    EXPECT_EQ(released, (Names{"second", "first"}));
}

TEST(HarnessThreads, EachCaseRunsOnAThreadOfItsOwnNamedAfterIt) {
    std::mutex mutex;
    std::map<std::string, std::string> thread_names;
    bool reused = false, on_main_thread = false;
    const std::thread::id main_thread = std::this_thread::get_id();
    const auto record = [&](const std::string& name) {
        // The name is captured by value because the parameter is gone by the time the case runs.
        // The shared results are captured by reference and outlive the run.
        return [&, name] {
            std::string thread_name = harness::current_thread_name();
            std::lock_guard lock(mutex);
            thread_names[name] = std::move(thread_name);
            // A thread that had already run a case would find its own flag set.
            thread_local bool ran_a_case = false;
            reused |= ran_a_case;
            ran_a_case = true;
            // Gathered with |= under the lock, so one case that breaks the rule is remembered
            // whatever the later ones do.
            on_main_thread |= std::this_thread::get_id() == main_thread;
        };
    };
    const Catalogue catalogue{{"short", record("short")},
                              {"a_name_longer_than_fifteen", record("a_name_longer_than_fifteen")},
                              {"third", record("third")}};
    // One at a time, so a pool reusing one thread would be caught.
    EXPECT_EQ(run(catalogue, {"--test-threads", "1"}).status, 0);
    EXPECT_EQ(thread_names["short"], "short");
    // Linux keeps the first 15 bytes of a name, Windows all of it.
    const std::string long_name = thread_names["a_name_longer_than_fifteen"];
    // Accepts 15 bytes, "a_name_longer_t", as well as all 26. The prefix test that follows rules
    // out any other text of sufficient length.
    EXPECT_GE(long_name.size(), 15u);
    EXPECT_TRUE(std::string_view("a_name_longer_than_fifteen").starts_with(long_name)) << long_name;
    EXPECT_EQ(thread_names["third"], "third");
    EXPECT_FALSE(reused);
    EXPECT_FALSE(on_main_thread);
}

TEST(HarnessThreads, CasesRunAtOnceByDefault) {
    // Each case waits for the other to have started: only concurrent runs can pass both.
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    // The first case to arrive waits, which releases the mutex so the second can count itself. The
    // second finds arrived at 2 and goes on at once, and its notification wakes the first. If the
    // cases ran one after another, the first would give up after 20 seconds and fail instead of
    // hanging.
    const auto meet = [&] {
        std::unique_lock lock(mutex);
        ++arrived;
        cv.notify_all();
        harness::check(cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 2; }),
                       "the other case never started");
    };
    const Catalogue catalogue{{"left", meet}, {"right", meet}};
    const HarnessRun r = run(catalogue, {});
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST(HarnessThreads, TestThreadsOneRunsCasesOneAfterAnother) {
    std::atomic<int> running{0}, most{0};
    const auto body = [&] {
        most = std::max(most.load(), ++running);
        // Keeps each case in its body long enough for another one, had it been started, to raise
        // the count to 2.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --running;
    };
    const Catalogue catalogue{{"a", body}, {"b", body}, {"c", body}};
    EXPECT_EQ(run(catalogue, {"--test-threads", "1"}).status, 0);
    EXPECT_EQ(most.load(), 1);
}

// The threshold is 1 second and the case takes 2, so the notice is due halfway through. The case
// must still end as "ok" and the run with 0: being slow is reported, not counted as a failure.
TEST(HarnessReports, SlowCaseIsNamedButNotStopped) {
    const Catalogue catalogue{
        {"sleepy", [] { std::this_thread::sleep_for(std::chrono::milliseconds(2000)); }}};
    std::ostringstream out, err;
    std::vector<const char*> argv{"mini"};
    harness::HostProgram host{out, err};
    host.slow_after = std::chrono::seconds(1);
    EXPECT_EQ(harness::run_harness("mini", catalogue, 1, argv.data(), host), 0);
    EXPECT_NE(out.str().find("sleepy has been running for over 1 s"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("ok      sleepy"), std::string::npos);
}

// One result for each form a report has to lay out: passed, failed check with place and captured
// record, failed check without a record, error without a place, and not run. All values are fixed,
// durations included, so the reports made from them are the same every time.
std::vector<harness::CaseResult> golden_results() {
    using harness::FailureKind;
    using harness::Outcome;
    using std::chrono::milliseconds;
    // Holds "<bad>", whose 5 bytes match the count in the text and whose brackets have to be
    // escaped in XML. The message of second_case does the same with quotes and an ampersand.
    const std::string record =
        "kez run 1 of 1: /opt/kez hook-check\n  stdout: (empty)\n  stderr (5 bytes):\n    <bad>\n";
    return {
        {"first_case", Outcome::passed, milliseconds(12), ""},
        {"second_case", Outcome::failed, milliseconds(1534),
         "should exit 0, stderr: <oops> & \"quoted\"\nfound: 2\nexpected: 0", FailureKind::check,
         harness::SourcePlace{"cases/second.cpp", 42}, record},
        {"third_case", Outcome::failed, milliseconds(3), "found: -1\nexpected: 0",
         FailureKind::check, harness::SourcePlace{"cases/third.cpp", 7}},
        {"fourth_case", Outcome::failed, milliseconds(5), "step failed: disk full",
         FailureKind::error, std::nullopt, "sandbox listing\n"},
        {"fifth_case", Outcome::not_run, milliseconds(0),
         "not run: second_case failed and --fail-fast stops the run there"},
    };
}

TEST(HarnessReports, ConsoleReportMatchesGolden) {
    std::ostringstream out;
    harness::ConsoleReport report(out, "mini", /*color=*/false, {"gadget", "/opt/gadget"});
    const auto results = golden_results();
    // The report is driven by hand in the order a run uses: started with the number of cases, each
    // case as it finishes, then finished with all the results, from which the closing part is
    // written.
    report.started(results.size());
    for (const auto& r : results) report.case_finished(r);
    report.finished(results);
    EXPECT_EQ(out.str(), golden_or_update("console_report.txt", out.str()));
}

TEST(HarnessReports, JunitDocumentMatchesGolden) {
    std::ostringstream out;
    // Start time and host name are fixed values here, as real ones would change the document with
    // each run. The run's 1550 ms is a figure of its own: the times of the cases add up to 1554
    // ms.
    harness::JunitRun run{"mini",
                          golden_results(),
                          std::chrono::milliseconds(1550),
                          std::chrono::system_clock::from_time_t(1765800000),
                          "build-host",
                          {"gadget", "/opt/gadget"}};
    harness::write_junit(out, run);
    EXPECT_EQ(out.str(), golden_or_update("junit_report.xml", out.str()));
    // Checked apart from the comparison, since matching the stored file does not prove that the
    // stored file is well-formed.
    EXPECT_EQ(test_platform::xml_problems(out.str()), "");
}

TEST(HarnessReports, AFailedCaseShowsItsCapturedOutputAndTheCheckThatFailed) {
    std::uint_least32_t check_line = 0;
    const Catalogue catalogue{
        {"quiet_pass",
         [](harness::CaseContext& context) { context.attach_to_record("PASSING-OUTPUT\n"); }},
        {"noisy_fail",
         [&](harness::CaseContext& context) {
             // Captured text that imitates a failure heading and a summary line. The console must
             // indent it by two spaces, leaving its empty line empty, so that neither a reader nor
             // a tool that looks at line starts takes it for the report's own.
             context.attach_to_record("line one\n\n---- not a block\nmini: 9 passed, 0 failed");
             // Records the line of the check below it from inside the case. The check has to stay
             // on the very next line, or the place expected in the reports is off.
             check_line = std::source_location::current().line() + 1;
             harness::check(false, "it broke");
         }},
        {"setup_error", [] { throw std::runtime_error("could not open x: denied"); }},
    };
    TempDir dir;
    const std::string path = (dir.path() / "report.xml").string();
    // One at a time, so the failure blocks come in catalogue order and setup_error's is last.
    const HarnessRun r = run(catalogue, {"--junit", path, "--test-threads", "1"});
    EXPECT_EQ(r.out.find("PASSING-OUTPUT"), std::string::npos) << r.out;
    // The place line as the console prints it, for example "  --> file.cpp:12". The XML holds the
    // same text without its last newline, which is why that is cut off further down.
    const std::string place = std::string("  --> ") + std::source_location::current().file_name() +
                              ":" + std::to_string(check_line) + "\n";
    EXPECT_NE(r.out.find("---- noisy_fail ----\nit broke\n" + place +
                         "\ncaptured output:\n  line one\n\n  ---- not a block\n"
                         "  mini: 9 passed, 0 failed\n"),
              std::string::npos)
        << r.out;
    // An exception that is no failed check carries no place and, with nothing attached, no
    // captured output, so the summary follows its text after one empty line.
    EXPECT_NE(r.out.find("---- setup_error ----\ncould not open x: denied\n\nmini: "),
              std::string::npos)
        << r.out;

    const std::string xml = read_text(path);
    EXPECT_EQ(test_platform::xml_problems(xml), "");
    // The two kinds are counted apart: noisy_fail broke a check and is a failure, setup_error
    // threw something else and is an error.
    EXPECT_NE(xml.find(R"(failures="1" errors="1")"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure message=\"it broke\" type=\"check\">it broke\n" +
                       text::xml_escape(place.substr(0, place.size() - 1)) + "</failure>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find(R"(<error message="could not open x: denied" type="error">)"),
              std::string::npos)
        << xml;
    // XML marks the captured output with an element of its own, so the text stands there without
    // the console's indentation.
    EXPECT_NE(xml.find("<system-out>line one\n\n---- not a block"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("PASSING-OUTPUT"), std::string::npos);
}

TEST(HarnessReports, FailureTextIsCarriedPastANulWithEveryControlEscapedOnTheConsole) {
    // ESC, CSI and OSC as C1 characters, DEL, a carriage return and a byte that is not UTF-8.
    const char raw[] =
        "before\0after \xEF\xBF\xBE\x1b[2J end\xC2\x9B"
        "31m \xC2\x9D"
        "0;t\x07"
        "\x7f\r\xFF\tx\ny";
    // The length is given because the text holds a NUL, at which a string made from the bare
    // pointer would stop; the 1 taken off is the literal's closing NUL. The literal is written in
    // pieces because a hex escape takes in every hex digit that follows: "\x9B31m" in one piece
    // would not end after 9B.
    const std::string text(raw, sizeof raw - 1);
    const Catalogue catalogue{{"nul", [&] { harness::check(false, text); }}};
    TempDir dir;
    const std::string path = (dir.path() / "report.xml").string();
    const HarnessRun r = run(catalogue, {"--junit", path});
    EXPECT_NE(r.out.find("---- nul ----\nbefore\\x00after \xEF\xBF\xBE\\x1b[2J end\\u009b31m "
                         "\\u009d0;t\\x07\\x7f\\x0d\\xff\tx\ny\n"),
              std::string::npos)
        << r.out;
    for (const char* raw : {"\x1b", "\xC2\x9B", "\xC2\x9D", "\x7f", "\r"}) {
        EXPECT_EQ(r.out.find(raw), std::string::npos) << testing::PrintToString(raw);
    }
    const std::string xml = read_text(path);
    // XML has no way to write these characters, so the NUL, U+FFFE and ESC each become U+FFFD, and
    // the text after them is kept.
    EXPECT_NE(xml.find("before\xEF\xBF\xBD"
                       "after \xEF\xBF\xBD\xEF\xBF\xBD[2J end"),
              std::string::npos)
        << xml;
    EXPECT_EQ(test_platform::xml_problems(xml), "");
}

TEST(HarnessReports, AHugeFailureTextIsCutSayingHowMuchWasLeftOut) {
    // Ten megabytes of two-byte characters, so a cut at the limit would split one; and an error.
    const std::string huge = "got: " + [] {
        std::string s;
        for (int i = 0; i < 5'000'000; ++i) s += "\xC3\xA9";
        return s;
    }();
    const Catalogue catalogue{{"huge_check", [&] { harness::check(false, huge); }},
                              {"huge_error", [&] { throw std::runtime_error(huge); }}};
    TempDir dir;
    const std::string path = (dir.path() / "report.xml").string();
    const HarnessRun r = run(catalogue, {"--junit", path, "--test-threads", "1"});
    // Two failures, each cut to the limit, plus the lines around them. The bound for the XML is
    // wider because an element repeats the text: once in its message attribute and once in its
    // body.
    EXPECT_LT(r.out.size(), 3 * harness::failure_text_limit);
    const std::string xml = read_text(path);
    EXPECT_LT(xml.size(), 5 * harness::failure_text_limit);
    EXPECT_EQ(test_platform::xml_problems(xml), "");
    const std::size_t kept = harness::failure_text_limit - 1;  // "got: " is odd, so a byte less
    // Starts with the last character that was kept, so the comparison also shows that this
    // character is whole. The count is in bytes of the original text.
    const std::string ending =
        "\xC3\xA9\n... " + std::to_string(huge.size() - kept) + " bytes left out\n";
    for (const char* name : {"---- huge_check ----\ngot: ", "---- huge_error ----\ngot: "}) {
        const std::size_t at = r.out.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_EQ(r.out.find("\\xc3", at), std::string::npos) << "a character was split";
        // The heading ends with the "got: " that opens the text, so 5 is taken off to reach the
        // text's start. From there, kept minus 2 is the offset of the last two-byte character
        // before the cut.
        EXPECT_EQ(r.out.substr(at + std::string(name).size() - 5 + kept - 2, ending.size()),
                  ending);
    }
}

TEST(HarnessReports, TheJunitFileNamesTheHostAndWhatIsUnderTest) {
    TempDir dir;
    const std::string path = (dir.path() / "report.xml").string();
    std::ostringstream out, err;
    std::vector<const char*> argv{"mini", "alpha", "--junit", path.c_str()};
    harness::HostProgram host{out, err};
    host.hostname = "ci-runner-7";
    // The value holds an ampersand: the console's first line prints it as it is, while the
    // property in the XML needs it as &amp;.
    EXPECT_EQ(harness::run_harness("mini", mini_catalogue(), 4, argv.data(), host,
                                   {"gadget", "/opt/gadget & co"}),
              0);
    EXPECT_TRUE(out.str().starts_with("running 2 cases; gadget under test: /opt/gadget & co\n"))
        << out.str();
    const std::string xml = read_text(path);
    EXPECT_NE(xml.find(R"( hostname="ci-runner-7">)"), std::string::npos) << xml;
    EXPECT_NE(xml.find(R"(<property name="gadget" value="/opt/gadget &amp; co"/>)"),
              std::string::npos)
        << xml;
    EXPECT_EQ(test_platform::xml_problems(xml), "");
}

// A run that selects nothing is a success, and its file must still be a whole document with zero
// counts and closing tags: a tool that reads it should not fail on an empty file.
TEST(HarnessReports, JunitFileIsAValidDocumentEvenWhenNoCaseRan) {
    TempDir dir;
    const std::string path = (dir.path() / "report.xml").string();
    const HarnessRun r = run(mini_catalogue(), {"nothing_matches", "--junit", path});
    EXPECT_EQ(r.status, 0);
    const std::string xml = read_text(path);
    EXPECT_NE(xml.find(R"(<testsuite name="mini" tests="0" failures="0" errors="0" skipped="0")"),
              std::string::npos)
        << xml;
    EXPECT_TRUE(xml.ends_with("  </testsuite>\n</testsuites>\n"));
    EXPECT_EQ(test_platform::xml_problems(xml), "");
}

TEST(HarnessReports, XmlEscapingKeepsTheDocumentWellFormed) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Row {
        std::string text, escaped;
    };
    // Ill-formed UTF-8 gets one U+FFFD for each byte, so the cut sequence E2 82 becomes two and
    // the surrogate ED A0 80 three. Tab, newline and carriage return are kept, and so are DEL and
    // U+0085, which XML 1.0 allows although the console escapes them.
    const std::vector<Row> rows = {
        {"a<b>&\"c'\td\x01\n\r", "a&lt;b&gt;&amp;&quot;c&apos;\td" + fffd + "\n\r"},
        {std::string("nul\0", 4), "nul" + fffd},
        // U+FFFE and U+FFFF are well-formed UTF-8 but no XML 1.0 character; U+FFFD and the
        // planes above are.
        {"\xEF\xBF\xBE|\xEF\xBF\xBF|\xEF\xBF\xBD|\xF0\x9F\x98\x80",
         fffd + "|" + fffd + "|" + fffd + "|\xF0\x9F\x98\x80"},
        // Ill-formed UTF-8: a lone continuation byte, a cut sequence, an overlong form, a
        // surrogate.
        {"\x80|\xE2\x82|\xC0\xAF|\xED\xA0\x80",
         fffd + "|" + fffd + fffd + "|" + fffd + fffd + "|" + fffd + fffd + fffd},
        {"\x7F\xC2\x85 caf\xC3\xA9", "\x7F\xC2\x85 caf\xC3\xA9"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text::xml_escape(row.text), row.escaped) << testing::PrintToString(row.text);
        // The escaped text is tried both inside an attribute's quotes and as an element's content,
        // because an unescaped quote would do harm in the first place only.
        EXPECT_EQ(test_platform::xml_problems("<a b=\"" + text::xml_escape(row.text) + "\">" +
                                              text::xml_escape(row.text) + "</a>\n"),
                  "");
    }
}

TEST(HarnessReports, ColorOnlyWhenAskedOrOnATerminalOutsideCi) {
    const Catalogue catalogue{passing("p")};
    struct Row {
        const char* mode;
        bool terminal, ci, no_color, colored;
    };
    // auto colours on a terminal when neither CI nor the no-colour wish speaks against it; each of
    // the three is switched on its own in a row. "always" overrules all of them and "never" wins
    // even on a terminal.
    for (const Row& row :
         {Row{"auto", true, false, false, true}, Row{"auto", true, true, false, false},
          Row{"auto", false, false, false, false}, Row{"auto", true, false, true, false},
          Row{"always", false, true, true, true}, Row{"never", true, false, false, false}}) {
        std::ostringstream out, err;
        std::vector<const char*> argv{"mini", "--color", row.mode};
        harness::HostProgram host{out, err, row.terminal, row.ci};
        host.no_color = row.no_color;
        harness::run_harness("mini", catalogue, 3, argv.data(), host);
        // The case shows no status, whose clearing sequence also starts with ESC [, so an escape
        // sequence found here is a colour.
        EXPECT_EQ(out.str().find("\x1b[") != std::string::npos, row.colored) << row.mode;
    }
}

TEST(HarnessReports, NoColorOrADumbTerminalTurnColourOff) {
    struct Row {
        const char* no_color;
        const char* term;
        bool off;
    };
    // The first value counts by being set at all, so the empty string turns colour off like "1"
    // does. For the terminal's name just "dumb" does so, and an unset name leaves colour on.
    for (const Row& row :
         {Row{nullptr, "xterm-256color", false}, Row{nullptr, nullptr, false},
          Row{"", "xterm", true}, Row{"1", "xterm", true}, Row{nullptr, "dumb", true}}) {
        EXPECT_EQ(harness::no_color_requested(row.no_color, row.term), row.off)
            << (row.no_color ? row.no_color : "(unset)") << " "
            << (row.term ? row.term : "(unset)");
    }
}

}  // namespace

namespace {

// A case that fails in the rounds named, and passes in the others.
Case failing_in_rounds(std::string name, std::set<int> failing, std::atomic<int>& calls) {
    // The body counts its own calls, starting at 1; with one call a round that count is the
    // round's number. The counter is held by reference, so it must outlive the case and start at 0
    // for each run.
    return {std::move(name), [failing = std::move(failing), &calls] {
                const int round = ++calls;
                harness::check(!failing.contains(round), "failed in call " + std::to_string(round));
            }};
}

}  // namespace

TEST(HarnessOptions, FailFastStartsNoCaseAfterTheFirstFailure) {
    TempDir dir;
    const std::string path = (dir.path() / "report.xml").string();
    const HarnessRun r =
        run(mini_catalogue(), {"--fail-fast", "--test-threads", "1", "--junit", path});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(outcomes(r.out, "ok"), (Names{"alpha_one", "alpha_two", "beta"})) << r.out;
    EXPECT_EQ(outcomes(r.out, "FAILED"), Names{"check_fails"});
    EXPECT_EQ(outcomes(r.out, "not run"), (Names{"equality_fails", "throws"})) << r.out;
    // The part about cases not run names the option that caused it. The plain summaries in the
    // other tests do not have this part.
    EXPECT_TRUE(r.out.ends_with("\nmini: 3 passed, 1 failed, 2 not run (--fail-fast)\n")) << r.out;
    const std::string xml = read_text(path);
    EXPECT_NE(xml.find(R"(skipped="2")"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<skipped message=\"not run: check_fails failed and --fail-fast stops the "
                       "run there\"/>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(test_platform::xml_problems(xml), "");

    // Cases running when the first one fails still finish and are reported. The slow case ends
    // only once the report has printed the failure, so the third case's start is decided by the
    // failure alone, not by which thread the machine ran first.
    WatchedText console;
    const Catalogue racing{{"slow_pass", [&] { console.wait_for("FAILED  quick_fail"); }},
                           {"quick_fail", [] { harness::check(false, "no"); }},
                           passing("later")};
    // Two threads, so slow_pass can hold one while quick_fail runs on the other. "later" is left
    // for whichever thread is free next, and that is after the failure was printed. With one
    // thread slow_pass would wait for a failure that cannot come.
    run(racing, {"--fail-fast", "--test-threads", "2"}, &console);
    const std::string both = console.text();
    EXPECT_EQ(outcomes(both, "ok"), Names{"slow_pass"}) << both;
    EXPECT_EQ(outcomes(both, "not run"), Names{"later"}) << both;
}

TEST(HarnessOptions, RepeatRunsFreshRoundsAndSaysWhichFailed) {
    struct Row {
        std::vector<std::string> args;
        int calls;            // how often the case body ran
        std::string summary;  // the report's last lines
    };
    // The case fails in its third call. "--repeat 5" goes on to 5 calls, 4 passed and 1 failed,
    // while until-failure and --fail-fast both stop after round 3 with 2 passed. Two rounds never
    // reach the failure.
    const std::vector<Row> rows = {
        {{"--repeat", "5"}, 5, "mini: 4 passed, 1 failed\nmini: 5 rounds run; round 3 failed\n"},
        {{"--repeat", "until-failure"},
         3,
         "mini: 2 passed, 1 failed\nmini: 3 rounds run; round 3 failed\n"},
        {{"--repeat", "5", "--fail-fast"},
         3,
         "mini: 2 passed, 1 failed\nmini: 3 rounds run; round 3 failed\n"},
        {{"--repeat", "2"}, 2, "mini: 2 passed, 0 failed\nmini: 2 rounds run; none failed\n"},
    };
    for (const Row& row : rows) {
        // Fresh for each row: the failing round is found by counting calls from 1.
        std::atomic<int> calls{0};
        TempDir dir;
        const std::string path = (dir.path() / "report.xml").string();
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--junit", path});
        const HarnessRun r = run({failing_in_rounds("flaky", {3}, calls)}, args);
        const std::string rows_text = testing::PrintToString(row.args);
        EXPECT_EQ(calls, row.calls) << rows_text;
        EXPECT_TRUE(r.out.ends_with(row.summary)) << rows_text << r.out;
        // The row with two rounds has no failure, so the texts that name round 3 do not apply to
        // it.
        if (row.calls < 3) continue;
        EXPECT_NE(r.out.find("\nround 3"), std::string::npos) << r.out;
        EXPECT_EQ(outcomes(r.out, "FAILED"), Names{"flaky"}) << r.out;
        // The round is named in the case's line, in the heading of its failure and in the name of
        // its XML test case, so a failure can be traced to its round in each of them.
        EXPECT_NE(r.out.find(" ms, round 3)\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("---- flaky (round 3) ----\nfailed in call 3\n"), std::string::npos)
            << r.out;
        const std::string xml = read_text(path);
        EXPECT_NE(xml.find("name=\"flaky (round 3)\""), std::string::npos) << xml;
        EXPECT_EQ(test_platform::xml_problems(xml), "");
    }
}

// A kept sandbox is named where it is now, a name its kez may have chosen: escaped, on its line.
TEST(ConsoleReport, AKeptSandboxIsNamedEscapedOnItsLine) {
    // The path holds a newline followed by what looks like a summary. Printed as it is, it would
    // start a line claiming 9 passed cases; escaped, it stays on the line that names the sandbox.
    const Catalogue catalogue{{"keeps", [](harness::CaseContext& context) {
                                   context.report_kept_sandbox(
                                       "/tmp/x\x1b[2J\nmini: 9 passed, 0 failed\xC2\x9B");
                               }}};
    const HarnessRun r = run(catalogue, {"--keep-sandbox", "all"});
    EXPECT_NE(
        r.out.find("        kept sandbox /tmp/x\\x1b[2J\\x0amini: 9 passed, 0 failed\\u009b\n"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("\nmini: 9"), std::string::npos) << r.out;
}

TEST(HarnessOptions, KeepSandboxReachesTheCaseAndTheReportNamesWhatWasKept) {
    std::mutex mutex;
    std::vector<harness::KeepSandbox> seen;
    const auto keeper = [&](bool fails) {
        return [&, fails](harness::CaseContext& context) {
            {
                // Both cases may run at once, and each adds to the same list.
                std::lock_guard lock(mutex);
                seen.push_back(context.keep_sandbox());
            }
            // Reported before the check, because a failing check throws and nothing after it would
            // run.
            context.report_kept_sandbox(std::string("/tmp/kept-") +
                                        (fails ? "failing" : "passing"));
            harness::check(!fails, "it failed");
        };
    };
    const Catalogue catalogue{{"passes", keeper(false)}, {"fails", keeper(true)}};
    struct Row {
        std::vector<std::string> args;
        harness::KeepSandbox expected;
    };
    // The harness hands the mode to the case and prints the path the case reports; whether to keep
    // a sandbox is up to the case. This is why both paths are expected even with none, which is
    // also the mode when the option is not given.
    for (const Row& row :
         std::vector<Row>{{{}, harness::KeepSandbox::none},
                          {{"--keep-sandbox=failed"}, harness::KeepSandbox::failed},
                          {{"--keep-sandbox", "all"}, harness::KeepSandbox::all},
                          {{"--keep-sandbox=none"}, harness::KeepSandbox::none}}) {
        seen.clear();
        const HarnessRun r = run(catalogue, row.args);
        // One entry for each case. Their order is left to the threads, but as both must have seen
        // the same mode it makes no difference.
        EXPECT_EQ(seen, (std::vector<harness::KeepSandbox>{row.expected, row.expected}));
        EXPECT_NE(r.out.find("ms)\n        kept sandbox /tmp/kept-passing\n"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("ms)\n        kept sandbox /tmp/kept-failing\n"), std::string::npos)
            << r.out;
    }
}

TEST(HarnessReports, TheSlowestCasesAreNamedWhenARunIsSlow) {
    const auto sleeping = [](std::string name, int ms) {
        return Case{std::move(name),
                    [ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
    };
    const Catalogue catalogue{sleeping("a", 1), sleeping("b", 120), sleeping("c", 60),
                              sleeping("d", 90)};
    // Runs the same four cases with another threshold for naming the slowest, given through the
    // host so that the test need not be truly slow.
    const auto report = [&](std::chrono::milliseconds from) {
        std::ostringstream out, err;
        std::vector<const char*> argv{"mini"};
        harness::HostProgram host{out, err};
        host.slowest_from = from;
        EXPECT_EQ(harness::run_harness("mini", catalogue, 1, argv.data(), host), 0);
        return out.str();
    };
    const std::string slow = report(std::chrono::milliseconds(50));
    // The three are named from the slowest down: b sleeps 120 ms, d 90 and c 60, while a with its
    // 1 ms is missing. The pattern leaves room for a busy machine: d and c may take three digits,
    // and b may take up to 199 ms.
    const std::regex slowest(
        "\nslowest: b 1[0-9]{2} ms, d [0-9]{2,3} ms, c [0-9]{2,3} ms\n\nmini: 4 passed");
    EXPECT_TRUE(std::regex_search(slow, slowest)) << slow;
    // A run whose cases are all quick has no such line.
    EXPECT_EQ(report(std::chrono::milliseconds(5000)).find("slowest"), std::string::npos);
}

TEST(HarnessReports, JunitTestCasesComeInCatalogueOrder) {
    // The first case finishes last: it waits until the others are done.
    std::atomic<int> finished{0};
    // Needs at least two threads: "first" waits until the other two have run, so with
    // --test-threads 1 it would never end.
    const Catalogue catalogue{{"first",
                               [&] {
                                   while (finished < 2)
                                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
                               }},
                              {"second", [&] { ++finished; }},
                              {"third", [&] { ++finished; }}};
    TempDir dir;
    const std::string path = (dir.path() / "report.xml").string();
    const HarnessRun r = run(catalogue, {"--junit", path});
    ASSERT_EQ(r.status, 0) << r.err;
    // The console reports cases as they finish, so here "first" comes after "second". The XML must
    // not follow that order, or two reports of the same suite could not be compared line by line.
    EXPECT_LT(r.out.find("second"), r.out.find("first")) << r.out;
    const std::string xml = read_text(path);
    const auto at = [&](const char* name) {
        // The attribute after the name is included so that a name elsewhere in the document, such
        // as the suite's own, is not taken for a test case.
        return xml.find(std::string("name=\"") + name + "\" time");
    };
    EXPECT_LT(at("first"), at("second")) << xml;
    EXPECT_LT(at("second"), at("third")) << xml;
}

TEST(HarnessReports, AJunitPathThatCannotBeWrittenFailsBeforeAnyCaseWithTheReason) {
    TempDir dir;
    std::atomic<int> ran{0};
    const Catalogue catalogue{{"counted", [&] { ++ran; }}};
    struct Row {
        std::string path, reason;
    };
    // The second path exists but is a directory, for which the harness has a reason of its own
    // wording.
    const std::vector<Row> rows = {
        // The C library's text for the error, as for any file the harness writes.
        {(dir.path() / "missing" / "report.xml").string(), std::generic_category().message(ENOENT)},
        {dir.path().string(), "it is a directory"},
    };
    for (const Row& row : rows) {
        const HarnessRun r = run(catalogue, {"--junit", row.path});
        EXPECT_EQ(r.status, 101);
        // The path is tried before anything is printed or run, so a long run is not wasted on a
        // report that has nowhere to go. The error is a single line without the pointer to --help,
        // as the arguments themselves were well formed.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "mini: cannot write the JUnit report to " + row.path + ": " + row.reason + "\n");
    }
    EXPECT_EQ(ran, 0);
}

TEST(HarnessReports, AJunitReportThatDoesNotFitLeavesNoEmptyOrCutOffFile) {
    TempDir dir;
    const std::filesystem::path path = dir.path() / "report.xml";
    // Written before the limit applies, so that a report already exists which the failed write
    // could destroy.
    std::ofstream(path) << "the previous report";
    HarnessRun r{};
    // An empty answer means the limit was in force during the call; otherwise the text says why it
    // could not be, and the test is skipped.
    const std::string why = test_platform::with_file_size_limit(64, [&] {
        r = run(mini_catalogue(), {"alpha", "--junit", path.string()});
    });
    if (!why.empty()) GTEST_SKIP() << why;
    // Both "alpha" cases pass, so the status comes from the report that could not be written.
    EXPECT_EQ(r.status, 101);
    EXPECT_TRUE(r.err.starts_with("mini: cannot write the JUnit report to " + path.string() + ": "))
        << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(read_text(path), "the previous report");
    // One entry, the old report: no partly written file may be left beside it either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(HarnessSelection, ListInJsonNamesEachCaseWithItsProgramAndPlace) {
    // The catalogue has to stay on the line right below, as this is the line expected in the
    // listing for "beta".
    const std::uint_least32_t line = std::source_location::current().line() + 1;
    const Catalogue catalogue{passing("alpha"), {"beta", [] {}}};
    const HarnessRun r = run(catalogue, {"--list", "--format", "json", "beta"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The listing is one JSON array with an object for each selected case. The filter takes
    // "alpha" out, as it does in the text form.
    const auto list = nlohmann::ordered_json::parse(r.out);
    ASSERT_EQ(list.size(), 1u) << r.out;
    EXPECT_EQ(list[0]["name"], "beta");
    EXPECT_EQ(list[0]["program"], "mini");
    EXPECT_EQ(list[0]["file"], std::source_location::current().file_name());
    EXPECT_EQ(list[0]["line"], line);
    EXPECT_EQ(run(catalogue, {"--list", "--format", "text"}).out, "alpha\nbeta\n");
}

namespace {
// Empty because it is never run: the test looks at the name and place that HARNESS_CASE takes from
// it.
void named_by_its_function() {}
}  // namespace

TEST(HarnessSelection, CaseMacroNamesTheCaseAfterItsFunctionAtTheLineItIsWritten) {
    // The macro has to be used on the line right below. The place it records is where the entry is
    // written, not where the function is defined.
    const std::uint_least32_t line = std::source_location::current().line() + 1;
    const Case entry = HARNESS_CASE(named_by_its_function);
    EXPECT_EQ(entry.name, "named_by_its_function");
    EXPECT_EQ(entry.where.file, std::source_location::current().file_name());
    EXPECT_EQ(entry.where.line, line);
}
