// The record a failing case's report is made of: each kez run described in full, and the sandbox
// listed only when its case fails.
#include "support/case_record.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "support/files.hpp"
#include "support/kez_commands.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox.hpp"
#include "support/spool.hpp"
#include "test_platform.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

// The baseline the tests vary: a run that took all its input and exited with code 3. Tests change
// just the fields they are about. Both output excerpts stay at their defaults, which the report
// shows as "(empty)", and input_taken must equal the input's size or the report adds a line about
// standard input closing early.
support::KezRunRecord finished_run() {
    support::KezRunRecord run;
    run.program = "/opt/kez";
    run.args = {"deliver", "agent", "sender"};
    run.env = {{"HOME", "/tmp/h"}};
    run.input = "text\n";
    run.input_taken = run.input.size();
    run.code = 3;
    run.duration = std::chrono::milliseconds(12);
    return run;
}

TEST(KezRunRecord, DescribesEachWayARunCanEnd) {
    support::KezRunRecord exited = finished_run();
    exited.stdout_excerpt = support::OutputExcerpt::of(
        std::string("a\0b\x1b[31m\xC2\x9B\xFF\xEF\xBF\xBD\xE2\x82\nlast", 21));
    EXPECT_EQ(support::describe_kez_run(exited, 2, 3),
              "kez run 2 of 3: /opt/kez deliver agent sender\n"
              "  environment set by the suite:\n"
              "    HOME=/tmp/h\n"
              "  stdin (5 bytes):\n"
              "    text\n"
              "  ended: exit code 3 after 12 ms\n"
              "  stdout (21 bytes, no line feed at the end):\n"
              "    a\\x00b\\x1b[31m\\u009b\\xff\xEF\xBF\xBD\\xe2\\x82\n"
              "    last\n"
              "  stderr: (empty)\n");

    support::KezRunRecord killed = finished_run();
    // With a signal set, the ending names the signal rather than the exit code.
    killed.code = -1;
    killed.signal = 15;  // SIGTERM, which Windows names too
    EXPECT_NE(support::describe_kez_run(killed, 1, 1)
                  .find("  ended: killed by signal 15 (SIGTERM) after 12 ms\n"),
              std::string::npos);

    support::KezRunRecord not_reading = finished_run();
    not_reading.input_taken = 0;
    EXPECT_NE(
        support::describe_kez_run(not_reading, 1, 1)
            .find("    text\n    (kez closed its standard input after taking 0 bytes of it)\n"),
        std::string::npos);

    // The error takes the place of the ending even though the baseline's exit code and duration
    // are still set.
    support::KezRunRecord unstarted = finished_run();
    unstarted.error = "could not start: /opt/kez: No such file or directory";
    const std::string text = support::describe_kez_run(unstarted, 1, 1);
    EXPECT_NE(text.find("  ended: could not start: /opt/kez: No such file or "
                        "directory\n"),
              std::string::npos)
        << text;
    // A program that never started has no output, so the report must leave the stream out rather
    // than call it empty.
    EXPECT_EQ(text.find("stdout"), std::string::npos) << text;
}

TEST(KezRunRecord, LongOutputIsCutWithTheCountLeftOut) {
    support::KezRunRecord run = finished_run();
    // Ten bytes over the limit: 65536 shown plus 10 gives the 65546 expected below. The tail is
    // digits, so finding "012" in the report would prove that bytes past the cut leaked in.
    run.stderr_excerpt =
        support::OutputExcerpt::of(std::string(support::shown_output_bytes, 'x') + "0123456789");
    const std::string text = support::describe_kez_run(run, 1, 1);
    EXPECT_NE(text.find("  stderr (65546 bytes, no line feed at the end):\n    xxx"),
              std::string::npos);
    // The cut falls in the middle of a line, so the report has to break the line itself before
    // giving the count.
    EXPECT_TRUE(text.ends_with("x\n    ... 10 bytes left out\n")) << text.substr(text.size() - 80);
    EXPECT_EQ(text.find("012"), std::string::npos);

    // Past the limit on reading, the bytes were only counted: the report says so, and how many.
    run.stderr_excerpt = support::OutputExcerpt::of("partial\n", 5000);
    // The total adds both parts: the 8 bytes of "partial\n" and the 5000 merely counted make 5008.
    EXPECT_TRUE(support::describe_kez_run(run, 1, 1).ends_with(
        "  stderr (5008 bytes, of which the suite read 8 bytes and counted "
        "the rest):\n    partial\n    ... 5000 bytes left out\n"))
        << support::describe_kez_run(run, 1, 1);
}

// Runs `body` as a case would, with a context of its own, and returns the record's text; `fail`
// throws at the end.
std::string record_of(const std::function<void(harness::CaseContext&)>& body, bool fail) {
    // Declared outside the try block so that it outlives the body. The body's locals, its sandbox
    // among them, are destroyed before the report is read, so the listing has to have been taken
    // by then. Exceptions of other types are not caught and fail the test.
    harness::CaseContext context;
    try {
        body(context);
        // Reached only if the body returned normally, when its sandbox is already gone. A body
        // whose sandbox must see the failure has to throw by itself.
        if (fail) throw std::runtime_error("case failed");
    } catch (const std::runtime_error&) {
    }
    return support::CaseRecord::of(context).report();
}

TEST(CaseRecording, TheSandboxIsListedOnlyWhenItsCaseFails) {
    TempDir tmp;
    // Set before the body runs, so the sandbox is created under tmp and the emptiness check at the
    // end can see whether it was removed.
    test_platform::set_env(test_platform::temp_dir_variable, tmp.path().string());
    bool failing = false;
    // Captures by reference, so setting `failing` between the two calls changes the outcome of an
    // otherwise identical case.
    const auto body = [&](harness::CaseContext& context) {
        const support::SandboxHome home = support::setup_home(context);
        const auto perch = support::create_agent(home, "agent-x", "session-x");
        support::seed_spool(perch);
        // FF can't occur in UTF-8, which makes these three bytes "not text" in the listing.
        support::write_file(perch / support::kez::session_cache.data(), "x\xFFy");
        const support::HookRun r = support::run_hook_idle(home, "session-x");
        // Thrown while `home` is still in scope, so the sandbox is torn down by unwinding, as in a
        // real failing case.
        if (failing) throw std::runtime_error("check failed");
    };
    const std::string passed = record_of(body, false);
    EXPECT_NE(passed.find("kez run 1 of 1: "), std::string::npos) << passed;
    EXPECT_EQ(passed.find("as the case left it"), std::string::npos) << passed;

    failing = true;
    const std::string failed = record_of(body, true);
    // The parts are searched for separately, so their order is not checked. The size of spool.db
    // is left open because it depends on how SQLite lays out the file.
    for (const char* part : {
             "kez run 1 of 1: ",
             " as the case left it (removed now):\n  .claude/  directory\n",
             "  .zmt/kezery/agent-x/.idle-ready  file, 0 bytes\n",
             "  .zmt/kezery/agent-x/inbox/  directory\n",
             "  .zmt/kezery/agent-x/spool.db  file, ",
             "  .zmt/kezery/agent-x/.session-cache  file, 3 bytes, not text\n",
             "spool .zmt/kezery/agent-x/spool.db, table messages, 1 row:\n"
             "  id=1 from_id='friend' body='Hello from integration test' created_at=0 "
             "ttl_seconds=0 delivered=0\n",
         }) {
        EXPECT_NE(failed.find(part), std::string::npos) << part << "\n" << failed;
    }
    // Listing a failed case's sandbox must not keep it on disk: both runs have to leave nothing
    // behind.
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    test_platform::unset_env(test_platform::temp_dir_variable);
}

// A name kez chose cannot steer the terminal or start a line of its own in the listing.
TEST(CaseRecording, NamesKezChoseAreListedEscapedOnTheirLine) {
    if (!test_platform::names_may_hold_control_characters) GTEST_SKIP() << "no such names here";
    TempDir tmp;
    test_platform::set_env(test_platform::temp_dir_variable, tmp.path().string());
    // An escape sequence that clears the screen, then a line feed and an imitation of the suite's
    // own summary line.
    const std::string hostile = "x\x1b[2J\nhook_chain: 7 passed, 0 failed";
    const std::string failed = record_of(
        [&](harness::CaseContext& context) {
            const support::SandboxHome home = support::setup_home(context);
            // The temporary stream closes at the end of this statement, so the byte is on disk
            // before the sandbox is listed.
            std::ofstream(home.path() / hostile).put('a');
            // The listing prints a link's target as well as its name, so the target needs the same
            // escaping.
            fs::create_symlink(hostile, home.path() / "link");
            throw std::runtime_error("case failed");
        },
        false);
    const std::string escaped = "x\\x1b[2J\\x0ahook_chain: 7 passed, 0 failed";
    EXPECT_NE(failed.find("\n  " + escaped + "  file, 1 byte"), std::string::npos) << failed;
    EXPECT_NE(failed.find("\n  link  link to " + escaped + "\n"), std::string::npos) << failed;
    EXPECT_EQ(failed.find('\x1b'), std::string::npos) << failed;
    // The text itself does appear, after the escaped \x0a; what must not appear is a real line
    // feed in front of it.
    EXPECT_EQ(failed.find("\nhook_chain: "), std::string::npos) << failed;
    test_platform::unset_env(test_platform::temp_dir_variable);
}

TEST(CaseRecording, AHomeOutsideACaseIsNeitherRecordedNorKept) {
    TempDir tmp;
    test_platform::set_env(test_platform::temp_dir_variable, tmp.path().string());
    // Asks for every sandbox to be kept, yet is never handed to setup_home, so the checks below
    // show that a home is tied to a case by the context passed in and not by one merely existing.
    harness::CaseContext context(harness::KeepSandbox::all);
    try {
        const support::SandboxHome home = support::setup_home();
        support::create_agent(home, "agent-y", "session-y");
        support::run_hook_idle(home, "session-y");
        throw std::runtime_error("failing outside a case");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(support::CaseRecord::of(context).report(), "");
    EXPECT_TRUE(context.take_kept_sandboxes().empty());
    // Unwinding alone has to remove the directory here, as no case owns it.
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    test_platform::unset_env(test_platform::temp_dir_variable);
}

TEST(CaseRecording, ASpoolWithoutTheTableIsReportedAsSuch) {
    TempDir dir;
    const support::SandboxDirectory root = support::SandboxDirectory::open(dir.path());
    // SQLite accepts an empty file as an empty database, so opening succeeds and the failure comes
    // from the query, whose message the report passes on.
    support::write_file(support::SandboxPath(root) / "spool.db", "");
    const std::string text = support::describe_sandbox(root);
    EXPECT_NE(text.find("spool spool.db: could not read the messages table: no such table: "
                        "messages\n"),
              std::string::npos)
        << text;
}

}  // namespace
