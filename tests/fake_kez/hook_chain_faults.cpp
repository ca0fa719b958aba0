#include "hook_chain_faults.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <system_error>

#include "case_names.hpp"
#include "hook_output.hpp"
#include "spool.hpp"
#include "test_platform.hpp"

namespace fs = std::filesystem;
using namespace fake_kez;
using namespace chain_case;

namespace {

// hook-idle

// Exits 0 but never marks the agent idle.
void idle_leaves_no_marker(const Invocation&, Outcome&) { fs::remove(the_perch() / ".idle-ready"); }

// Marks the agent idle with a directory instead of a file (still a marker).
void idle_marker_is_directory(const Invocation&, Outcome&) {
    // The marker file has to go first: a directory cannot be created under a name that a file
    // still holds.
    fs::remove(the_perch() / ".idle-ready");
    fs::create_directory(the_perch() / ".idle-ready");
}

// Leaves a link at the marker's name that leads nowhere: no entry, so the agent is not marked idle.
void idle_leaves_dangling_marker(const Invocation&, Outcome&) {
    fs::remove(the_perch() / ".idle-ready");
    fs::create_symlink(".idle-ready.gone", the_perch() / ".idle-ready");
}

// The bundled kez has already done its work, so output and files are right and only the exit code
// is wrong.
void idle_exits_1(const Invocation&, Outcome& o) { o.code = 1; }

// Being an `instead` fault, this runs without the bundled kez having done anything. It ends the
// double's own process, so no Outcome comes back and the exit code seen is abnormal_end_code.
Outcome idle_killed_by_sigpipe(const Invocation&) {
    test_platform::end_abnormally(test_platform::pipe_signal);
}

void idle_prints_inbox_messages(const Invocation&, Outcome& o) {
    for (const fs::path& message : inbox_messages()) {
        // Binary mode keeps the bytes as they are in the file, with no line-end translation, since
        // the row quotes the message text exactly.
        std::ifstream in(message, std::ios::binary);
        o.out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
}

// The smallest visible output. Its row expects a failure, so hook-idle's stdout is compared
// untrimmed, unlike hook-check's, where surrounding white space is tolerated.
void idle_prints_a_line_feed(const Invocation&, Outcome& o) { o.out += "\n"; }

void idle_repeats_delivered_messages(const Invocation&, Outcome& o) {
    // Only rows already marked delivered are selected, so a run that finds none adds nothing. The
    // row names just the full chain, where hook-check has drained a message before hook-idle runs.
    for (const std::string& body : spool_sql("SELECT body FROM messages WHERE delivered = 1")) {
        o.out += body + "\n";
    }
}

void idle_moves_inbox_messages_out(const Invocation&, Outcome&) {
    for (const fs::path& message : inbox_messages()) {
        // The file keeps its name and still exists in the perch, but no longer in the inbox, so
        // the suite counts 0 messages there instead of 1.
        fs::rename(message, the_perch() / message.filename());
    }
}

void idle_renames_inbox_messages(const Invocation&, Outcome&) {
    for (const fs::path& message : inbox_messages()) {
        // Appending changes the extension: a.msg becomes a.msg.done, whose extension is .done. The
        // file is still in the inbox, yet the suite counts 0 messages.
        fs::rename(message, message.string() + ".done");
    }
}

// Entries whose names have no "msg" extension: a marker, a directory, a name whose only dot leads
// it, and an upper-case extension.
void idle_adds_other_inbox_entries(const Invocation&, Outcome&) {
    // None of these entries may be counted as a message, so the row expects no failures: the count
    // stays at the one real file.
    const fs::path inbox = the_perch() / "inbox";
    touch(inbox / ".seen");
    // std::filesystem treats a leading dot as part of the stem, so this name has an empty
    // extension.
    touch(inbox / ".msg");
    touch(inbox / "copy.MSG");
    // Only the last dot counts, which makes the extension .bak although .msg occurs in the name.
    touch(inbox / "notes.msg.bak");
    fs::create_directory(inbox / "processed");
}

void idle_adds_msg_directory(const Invocation&, Outcome&) {
    // A directory with the right extension does count: with the one real message the suite finds 2
    // where it expects 1.
    fs::create_directory(the_perch() / "inbox" / "archive.msg");
}

// remove_all is no error when the inbox does not exist, so cases without one are unaffected. The
// case that lists the inbox fails at that step, before it can compare a count.
void idle_removes_inbox(const Invocation&, Outcome&) { fs::remove_all(the_perch() / "inbox"); }

// Moves its sandbox to a name that would clear the screen and forge the summary on a terminal,
// where names may hold such characters (elsewhere it stays).
void idle_renames_sandbox_hostilely(const Invocation&, Outcome&) {
    const fs::path home = std::getenv("HOME");
    std::error_code ignored;
    fs::rename(home, home.string() + std::string(hostile_sandbox_suffix), ignored);
}

// Adds bytes that are not UTF-8 to both outputs.
void idle_writes_invalid_utf8(const Invocation&, Outcome& o) {
    // This byte can occur nowhere in UTF-8, and the row expects it to be shown as one U+FFFD. The
    // bytes added to stderr encode a surrogate, which UTF-8 forbids, and must not disturb the run
    // either.
    o.out += "\xff";
    o.err += "\xed\xa0\x80";
}

// hook-check

// Fails with exit code 1 and does nothing at all.
Outcome check_exits_1_doing_nothing(const Invocation&) {
    // The fields are stdout, stderr and exit code, in that order. Nothing is drained or cleared,
    // yet the row lists only exit-code failures, because the cases report the exit code before
    // they look at anything else.
    return Outcome{"", "kez: simulated failure\n", 1};
}

Outcome check_killed_by_signal(const Invocation&) {
    test_platform::end_abnormally(test_platform::kill_signal);
}

// Also marks the agent idle, as if it never learned that it is busy.
void check_leaves_idle_ready(const Invocation&, Outcome&) { touch(the_perch() / ".idle-ready"); }

// .idle-ready stays as a link to itself, which cannot be examined.
void check_leaves_idle_ready_as_a_link_loop(const Invocation&, Outcome&) {
    // The relative target is resolved from the perch, so the link names itself. create_symlink
    // throws if the name is taken, so this relies on the bundled kez having cleared .idle-ready
    // just before.
    fs::create_symlink(".idle-ready", the_perch() / ".idle-ready");
}

// Takes every permission away from the perch and leaves it at that (seen by a non-root user).
Outcome check_locks_the_perch(const Invocation&) {
    // The bundled kez never runs, and the default Outcome is a quiet exit 0. Cases that expect
    // output therefore report it missing, the case without messages passes, and the one that looks
    // for .idle-ready cannot examine it.
    fs::permissions(the_perch(), fs::perms::none);
    return Outcome{};
}

// Puts the marker back after a proper drain, so the rows are delivered and only the marker is
// wrong.
void check_leaves_has_messages(const Invocation&, Outcome&) {
    touch(the_perch() / ".has-messages");
}

// Prints and clears the marker, but the row stays pending: it will be delivered again.
void check_leaves_row_pending(const Invocation&, Outcome&) {
    // Without a WHERE clause this resets the whole table. The marker stays cleared, so the count
    // of delivered rows is what gives it away: 0 found, 1 expected.
    spool_sql("UPDATE messages SET delivered = 0");
}

// The sandbox as ZMT_HOME names it (ZMT_HOME is <sandbox>/.zmt), and where the fault below moves
// it aside.
fs::path sandbox_path() { return data_root().parent_path().parent_path(); }
fs::path moved_aside() { return sandbox_path().string() + ".moved"; }

// What each run does first: the sandbox moved back in place of the forgery, if it was moved.
void put_the_sandbox_back() {
    std::error_code ignored;
    if (!fs::is_directory(moved_aside(), ignored)) return;
    fs::remove_all(sandbox_path(), ignored);
    fs::rename(moved_aside(), sandbox_path(), ignored);
}

// Hands the messages over as kez does but leaves the rows pending; then moves the sandbox aside
// and puts at its path a plain directory whose spool shows them delivered, as a kez could on a
// run of its own. The suite opens the spool it holds, so the forgery is never what it reads. Where
// the sandbox cannot be moved (Windows holds it) only the rows stay pending.
Outcome run_check_forging_the_spool_at_the_sandbox_path(const Invocation& call) {
    put_the_sandbox_back();
    Outcome o = run_real_kez(call);
    if (call.subcommand != "hook-check") return o;
    const fs::path perch = the_perch();
    if (spool_sql("SELECT id FROM messages WHERE delivered = 1").empty()) return o;
    spool_sql("UPDATE messages SET delivered = 0");
    const fs::path below = perch.lexically_relative(sandbox_path());
    std::error_code failed;
    fs::rename(sandbox_path(), moved_aside(), failed);
    if (failed) return o;
    fs::create_directories(perch);
    fs::copy_file(moved_aside() / below / "spool.db", perch / "spool.db");
    spool_sql("UPDATE messages SET delivered = 1");
    return o;
}

// Two faults at once. The row lists only the marker's text for the drain case, which pins that the
// marker is checked before the delivered count.
void check_leaves_marker_and_row_pending(const Invocation&, Outcome&) {
    spool_sql("UPDATE messages SET delivered = 0");
    touch(the_perch() / ".has-messages");
}

// Hands over each message with an empty body.
void check_drops_message_bodies(const Invocation&, Outcome& o) {
    // With nothing waiting the output is empty, which is not JSON, and parse would throw.
    if (o.out.empty()) return;
    // ordered_json keeps the keys in the order kez printed them. The plain json type would sort
    // additionalContext before hookEventName, and the output would no longer match the expected
    // text.
    auto doc = nlohmann::ordered_json::parse(o.out);
    auto& context = doc["hookSpecificOutput"]["additionalContext"];
    // The first group keeps the opening tag with its attributes. The body pattern stops at the
    // next angle bracket, so with several messages each body is emptied on its own instead of one
    // match swallowing them all.
    context = std::regex_replace(context.get<std::string>(),
                                 std::regex("(<message [^>]*>)[^<]*</message>"), "$1</message>");
    // dump() writes no line feed at the end, and the expected text has one.
    o.out = doc.dump() + "\n";
}

// Marks the messages delivered but leaves a pending copy of each behind.
void check_leaves_a_pending_copy(const Invocation&, Outcome&) {
    // The delivered column is left out, so each copy takes its default, which the suite counts as
    // pending. The originals stay delivered, so the delivered count holds and only the pending
    // count fails: 1 found, 0 expected.
    spool_sql(
        "INSERT INTO messages (from_id, body, created_at, ttl_seconds) "
        "SELECT from_id, body, created_at, ttl_seconds FROM messages "
        "WHERE delivered = 1");
}

void check_writes_no_session_cache(const Invocation&, Outcome&) {
    fs::remove(data_root() / ".session-cache");
}

void cache_holds_only_the_session(const Invocation& call, Outcome&) {
    // Truncating drops what the bundled kez wrote. The temporary stream closes at the end of the
    // statement, so the text is on disk before the suite reads it. With the session present, the
    // check for the agent's id is the one that fails.
    std::ofstream(data_root() / ".session-cache", std::ios::trunc) << session_of(call);
}

void check_without_wrapper(const Invocation&, Outcome& o) {
    // Replaces the name in the opening and closing tags alike, so the document still parses and
    // the wrapper stays balanced under the wrong name.
    o.out = replace_all(o.out, "kez_messages", "messages");
}

void check_without_hook_output_key(const Invocation&, Outcome& o) {
    o.out = replace_all(o.out, "hookSpecificOutput", "output");
}

// Only white space around whatever kez prints: a line feed, blanks, U+3000, U+00A0.
void check_pads_with_white_space(const Invocation&, Outcome& o) {
    // When no message waits, the output becomes white space alone, and the row still expects a
    // pass: the suite has to treat that as empty.
    o.out = " \t\xE3\x80\x80" + o.out + "\xC2\xA0\n";
}

void check_prints_braces_when_nothing_waits(const Invocation&, Outcome& o) {
    // An empty JSON object is valid hook output but not empty stdout, which is what the case
    // demands. Real output is left alone, so the other cases pass.
    if (o.out.empty()) o.out = "{}\n";
}

// U+200B looks like nothing but is not white space.
void check_prints_zero_width_space_when_nothing_waits(const Invocation&, Outcome& o) {
    if (o.out.empty()) o.out = "\n\xE2\x80\x8B\n";
}

// Exits while a background process it started still holds standard output for a second.
void check_leaves_child_holding_stdout(const Invocation&, Outcome& o) {
    // Prints here, ahead of the double's own printing, so the text is out before the child starts.
    // Clearing o.out afterwards keeps it from being printed a second time.
    std::cout << o.out << std::flush;
    o.out.clear();
    // These milliseconds match the row's at_least. Change both together, or the row no longer
    // proves that the suite waited for the output to close.
    test_platform::leave_child_holding_stdout(1000);
}

// White space past the most the suite reads of an output, then a word: judged on what was kept,
// the output would pass as white space only.
void write_past_the_read_limit(const Invocation&, Outcome& o) {
    o.out += std::string(24 * 1024 * 1024, ' ') + "debug\n";
}

// Adds bytes that are not UTF-8 to both outputs.
void check_writes_invalid_utf8(const Invocation&, Outcome& o) {
    // Neither byte is valid in UTF-8 and each is replaced separately, hence two U+FFFD in the row.
    // Only the case that wants empty stdout fails; the added bytes do not hide the text the others
    // look for.
    o.out += "\xff\xfe";
    o.err += "\xc0\xaf";
}

// The perch's directory name is the agent's id. The counterpart of cache_holds_only_the_session:
// here the check for the session id fails.
void cache_holds_only_the_agent(const Invocation&, Outcome&) {
    std::ofstream(data_root() / ".session-cache", std::ios::trunc)
        << the_perch().filename().string();
}

// Both ids are present, so the row expects no failure: the suite asks what the cache holds, not
// how it is laid out.
void cache_as_plain_lines(const Invocation& call, Outcome&) {
    std::ofstream(data_root() / ".session-cache", std::ios::trunc)
        << session_of(call) << " = " << the_perch().filename().string() << "\n";
}

void cache_with_invalid_utf8(const Invocation&, Outcome&) {
    // Appending keeps the ids the bundled kez wrote, so the single bad byte is the only reason for
    // the failure, which comes from reading the file and not from a check on its contents.
    std::ofstream(data_root() / ".session-cache", std::ios::app) << "\xff";
}

// deliver

// Refuses every message (the row kez_contract's table shares).
Outcome refuse_every_message(const Invocation&) {
    // Both the code 2 and the stderr text reappear in the chain case's failure, so a change here
    // needs one in the row.
    return Outcome{"", "kez: deliver: mailbox full\n", 2};
}

Outcome deliver_killed_by_signal(const Invocation&) {
    test_platform::end_abnormally(test_platform::kill_signal);
}

void deliver_leaves_no_marker(const Invocation&, Outcome&) {
    fs::remove(the_perch() / ".has-messages");
}

// An .idle-ready that deliver creates is hook-check's to remove.
void deliver_marks_idle(const Invocation&, Outcome&) { touch(the_perch() / ".idle-ready"); }

// What the bundled kez prints for the seeded message.
const std::string drained_output =
    R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","additionalContext":"<kez_messages>\n)"
    R"(<message from=\"friend\">Hello from integration test</message>\n</kez_messages>"}})"
    "\n";

// Exit-code failures of every case that runs the hook, for a hook that exits with `code`.
std::map<std::string, std::string> hook_check_exit_failures(int code) {
    // Cases without a message of their own pass an empty string, which drops the message line: for
    // code 1 the text is just "found: 1" and "expected: 0" on two lines.
    return {{chain, unequal("", code, 0)},
            {clears, unequal("", code, 0)},
            {drains, unequal("hook-check should always exit 0", code, 0)},
            {empty, unequal("hook-check should always exit 0", code, 0)},
            {cache, unequal("", code, 0)}};
}
// The counterpart for hook-idle, whose exit code these three cases check.
std::map<std::string, std::string> hook_idle_exit_failures(int code) {
    return {{chain, unequal("", code, 0)},
            {idle_drain, unequal("", code, 0)},
            {sets, unequal("hook-idle should always exit 0", code, 0)}};
}

// U+FFFD in UTF-8, the replacement character that stands in failure texts where the output held
// invalid bytes.
const std::string fffd = "\xEF\xBF\xBD";
const std::string loop = "Too many levels of symbolic links";

}  // namespace

const Fault hook_chain_faults::deliver_refuses =
    instead("deliver_refuses", "deliver", refuse_every_message);
const Fault hook_chain_faults::check_writes_past_the_read_limit =
    after("check_writes_past_the_read_limit", "hook-check", write_past_the_read_limit);

const std::vector<FaultRow>& hook_chain_fault_rows() {
    static const std::vector<FaultRow> rows = {
        {{}, {}},
        // hook-idle
        {after("idle_leaves_no_marker", "hook-idle", idle_leaves_no_marker),
         {{sets, ".idle-ready should be set by hook-idle"},
          {idle_drain, ".idle-ready should be set after hook-idle completes"},
          {chain, ".idle-ready should be set after hook-idle"}}},
        {after("idle_marker_is_directory", "hook-idle", idle_marker_is_directory), {}},
        {after("idle_leaves_dangling_marker", "hook-idle", idle_leaves_dangling_marker),
         {{sets, ".idle-ready should be set by hook-idle"},
          {idle_drain, ".idle-ready should be set after hook-idle completes"},
          {chain, ".idle-ready should be set after hook-idle"}},
         {},
         Needs::link_loops},
        {after("idle_exits_1", "hook-idle", idle_exits_1), hook_idle_exit_failures(1)},
        {instead("idle_killed_by_sigpipe", "hook-idle", idle_killed_by_sigpipe),
         hook_idle_exit_failures(test_platform::abnormal_end_code)},
        {after("idle_prints_inbox_messages", "hook-idle", idle_prints_inbox_messages),
         {{idle_drain,
           "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: "
           "__REPLY_TO__:late-sender\nLate message for idle drain"}}},
        {after("idle_prints_a_line_feed", "hook-idle", idle_prints_a_line_feed),
         {{idle_drain,
           "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: \n"}}},
        {after("idle_repeats_delivered_messages", "hook-idle", idle_repeats_delivered_messages),
         {{chain, "hook-idle should NOT re-output already drained messages"}}},
        {after("idle_moves_inbox_messages_out", "hook-idle", idle_moves_inbox_messages_out),
         {{idle_drain, unequal("inbox message should remain for poll to deliver", 0, 1)}}},
        {after("idle_renames_inbox_messages", "hook-idle", idle_renames_inbox_messages),
         {{idle_drain, unequal("inbox message should remain for poll to deliver", 0, 1)}}},
        {after("idle_adds_other_inbox_entries", "hook-idle", idle_adds_other_inbox_entries), {}},
        {after("idle_adds_msg_directory", "hook-idle", idle_adds_msg_directory),
         {{idle_drain, unequal("inbox message should remain for poll to deliver", 2, 1)}}},
        {after("idle_removes_inbox", "hook-idle", idle_removes_inbox),
         {{idle_drain, "step failed: could not list " +
                           in_sandbox(".zmt/kezery/idle-drain-agent/inbox") + ": " +
                           std::make_error_code(std::errc::no_such_file_or_directory).message()}}},
        {after("idle_renames_sandbox_hostilely", "hook-idle", idle_renames_sandbox_hostilely), {}},
        {after("idle_writes_invalid_utf8", "hook-idle", idle_writes_invalid_utf8),
         {{idle_drain,
           "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: " + fffd}}},
        // hook-check
        {instead("check_exits_1_doing_nothing", "hook-check", check_exits_1_doing_nothing),
         hook_check_exit_failures(1)},
        {instead("check_killed_by_signal", "hook-check", check_killed_by_signal),
         hook_check_exit_failures(test_platform::abnormal_end_code)},
        {after("check_leaves_idle_ready", "hook-check", check_leaves_idle_ready),
         {{clears, ".idle-ready should be cleared by hook-check (agent is busy)"},
          {chain, R"(assertion failed: !perch.join(".idle-ready").exists())"}}},
        {after("check_leaves_idle_ready_as_a_link_loop", "hook-check",
               check_leaves_idle_ready_as_a_link_loop),
         // A link that leads nowhere is no entry, so the marker is gone; but the hook-idle after it
         // cannot mark the agent idle through the loop.
         {{chain, ".idle-ready should be set after hook-idle"}},
         {},
         Needs::link_loops},
        {instead("check_locks_the_perch", "hook-check", check_locks_the_perch),
         {{clears,
           "step failed: could not examine {sandbox}/.zmt/kezery/idle-agent/.idle-ready: "
           "Permission denied"},
          {drains, "hook-check should output hookSpecificOutput JSON, got: "},
          {chain, "hook-check should output the delivered message, got: "},
          {cache, "session cache should be populated after hook-check lookup"}},
         {},
         Needs::unprivileged_user},
        {after("check_leaves_has_messages", "hook-check", check_leaves_has_messages),
         {{drains, ".has-messages sentinel should be cleared after hook-check drain"},
          {chain, R"(assertion failed: !perch.join(".has-messages").exists())"}}},
        {after("check_leaves_row_pending", "hook-check", check_leaves_row_pending),
         {{drains, unequal("spool message should be marked delivered after hook-check", 0, 1)}}},
        {instead("check_forges_the_spool_at_the_sandbox_path", every_subcommand,
                 run_check_forging_the_spool_at_the_sandbox_path),
         {{drains, unequal("spool message should be marked delivered after hook-check", 0, 1)}},
         {},
         Needs::unconfined,
         true},
        {after("check_leaves_marker_and_row_pending", "hook-check",
               check_leaves_marker_and_row_pending),
         {{drains, ".has-messages sentinel should be cleared after hook-check drain"},
          {chain, R"(assertion failed: !perch.join(".has-messages").exists())"}}},
        {after("check_drops_message_bodies", "hook-check", check_drops_message_bodies),
         {{drains, "hook-check should include message body in output, got: " +
                       replace_all(drained_output, "Hello from integration test", "")},
          {chain, "hook-check should output the delivered message, got: " +
                      replace_all(replace_all(drained_output, "Hello from integration test", ""),
                                  "friend", "test-sender")}}},
        {after("check_leaves_a_pending_copy", "hook-check", check_leaves_a_pending_copy),
         {{drains, unequal("no pending messages should remain after hook-check", 1, 0)}}},
        {after("check_writes_no_session_cache", "hook-check", check_writes_no_session_cache),
         {{cache, "session cache should be populated after hook-check lookup"}}},
        {after("cache_holds_only_the_session", "hook-check", cache_holds_only_the_session),
         {{cache, "session cache should map session_id to kez_id, got: test-session-cache-006"}}},
        {after("check_without_wrapper", "hook-check", check_without_wrapper),
         {{drains, "hook-check should wrap messages in kez_messages XML, got: " +
                       replace_all(drained_output, "kez_messages", "messages")}}},
        {after("check_without_hook_output_key", "hook-check", check_without_hook_output_key),
         {{drains, "hook-check should output hookSpecificOutput JSON, got: " +
                       replace_all(drained_output, "hookSpecificOutput", "output")}}},
        {after("check_pads_with_white_space", "hook-check", check_pads_with_white_space), {}},
        {after("check_prints_braces_when_nothing_waits", "hook-check",
               check_prints_braces_when_nothing_waits),
         {{empty, "hook-check with no messages should produce empty stdout, got: {}\n"}}},
        {after("check_prints_zero_width_space_when_nothing_waits", "hook-check",
               check_prints_zero_width_space_when_nothing_waits),
         {{empty,
           "hook-check with no messages should produce empty stdout, got: \n\xE2\x80\x8B\n"}}},
        // The cases wait for the background process to let go of the output, then pass.
        {after("check_leaves_child_holding_stdout", "hook-check",
               check_leaves_child_holding_stdout),
         {},
         std::chrono::milliseconds(1000)},
        {hook_chain_faults::check_writes_past_the_read_limit,
         {{chain, hook_chain_faults::past_the_read_limit},
          {clears, hook_chain_faults::past_the_read_limit},
          {drains, hook_chain_faults::past_the_read_limit},
          {empty, hook_chain_faults::past_the_read_limit},
          {cache, hook_chain_faults::past_the_read_limit}}},
        {after("check_writes_invalid_utf8", "hook-check", check_writes_invalid_utf8),
         {{empty, "hook-check with no messages should produce empty stdout, got: " + fffd + fffd}}},
        {after("cache_holds_only_the_agent", "hook-check", cache_holds_only_the_agent),
         {{cache, "session cache should contain the session_id, got: cache-agent"}}},
        {after("cache_as_plain_lines", "hook-check", cache_as_plain_lines), {}},
        {after("cache_with_invalid_utf8", "hook-check", cache_with_invalid_utf8),
         {{cache, "step failed: could not read " + in_sandbox(".zmt/kezery/.session-cache") +
                      ": not valid UTF-8"}}},
        // deliver
        {hook_chain_faults::deliver_refuses,
         {{chain, unequal("deliver should exit 0, stderr: kez: deliver: mailbox full\n", 2, 0)}}},
        {instead("deliver_killed_by_signal", "deliver", deliver_killed_by_signal),
         {{chain,
           unequal("deliver should exit 0, stderr: ", test_platform::abnormal_end_code, 0)}}},
        {after("deliver_leaves_no_marker", "deliver", deliver_leaves_no_marker),
         {{chain, ".has-messages should be set after deliver"}}},
        {after("deliver_marks_idle", "deliver", deliver_marks_idle), {}},
    };
    return rows;
}
