// A kez test double: it runs the bundled kez and, when FAKE_KEZ_FAULT names a fault, breaks the
// contract in exactly that one way. Without FAKE_KEZ_FAULT it conforms. The suite passes its
// own environment through to kez, so a test selects the fault by setting the variable for a run.
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process/process.hpp"
#include "support/files.hpp"
#include "test_platform.hpp"

namespace fs = std::filesystem;

namespace {

struct Invocation {
    std::string subcommand;
    std::vector<std::string> args;  // the whole command line after the program name
    std::string input;
};

struct Outcome {
    std::string out, err;
    int code = 0;
};

Outcome run_real_kez(const Invocation& call) {
    process::Command command{BUNDLED_KEZ_PATH, call.args, {}};
    const process::ProcessResult result = process::run_process(command, call.input);
    return {result.output.stdout_bytes, result.output.stderr_bytes, result.code};
}

fs::path data_root() {
    const char* zmt_home = std::getenv("ZMT_HOME");
    return fs::path(zmt_home != nullptr ? zmt_home : "") / "kezery";
}

// Each sandbox holds one agent, so its perch is the only directory below the data root.
fs::path the_perch() {
    for (const fs::directory_entry& entry : fs::directory_iterator(data_root())) {
        if (entry.is_directory()) return entry.path();
    }
    throw std::runtime_error("fake_kez: no perch below " + data_root().string());
}

void touch(const fs::path& path) { std::ofstream(path, std::ios::app); }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string session_of(const Invocation& call) {
    const auto doc = nlohmann::ordered_json::parse(call.input, nullptr, false);
    return doc.is_object() && doc.contains("session_id") ? doc["session_id"].get<std::string>()
                                                         : "";
}

// Runs SQL on the perch's spool and returns the first column of every row it yields.
std::vector<std::string> spool_sql(const std::string& sql) {
    const fs::path path = the_perch() / "spool.db";
    std::vector<std::string> rows;
    if (!fs::exists(path)) return rows;
    sqlite3* db = nullptr;
    sqlite3_open_v2(support::utf8_path(path).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "");
            return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    return rows;
}

std::vector<fs::path> inbox_messages() {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(the_perch() / "inbox")) {
        if (entry.path().extension() == ".msg") found.push_back(entry.path());
    }
    return found;
}

[[noreturn]] void die_by_signal(int signal) { test_platform::end_abnormally(signal); }

// A fault breaks one subcommand; the others conform. Most faults let the real kez run and then
// change what it printed or left behind (`after`); a few replace it altogether (`instead`).
struct Fault {
    std::string subcommand;
    std::function<void(const Invocation&, Outcome&)> after;
    std::function<Outcome(const Invocation&)> instead;
};

Fault after(std::string subcommand, std::function<void(const Invocation&, Outcome&)> change) {
    return {std::move(subcommand), std::move(change), {}};
}

Fault instead(std::string subcommand, std::function<Outcome(const Invocation&)> run) {
    return {std::move(subcommand), {}, std::move(run)};
}

Outcome run_with(const Fault& fault, const Invocation& call) {
    if (fault.instead) return fault.instead(call);
    Outcome o = run_real_kez(call);
    fault.after(call, o);
    return o;
}

// Helpers of the faults that kez_contract catches.

bool is_blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// A non-empty file that does not start with SQLite's header is no database.
bool is_broken_database(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string header(16, '\0');
    in.read(header.data(), static_cast<std::streamsize>(header.size()));
    return in.gcount() > 0 && header != std::string("SQLite format 3\0", 16);
}

// Every perch's info.json, parsed; a file that is not JSON is discarded.
std::vector<nlohmann::ordered_json> agent_infos() {
    std::vector<nlohmann::ordered_json> infos;
    for (const fs::directory_entry& entry : fs::directory_iterator(data_root())) {
        if (!entry.is_directory()) continue;
        std::ifstream in(entry.path() / "info.json", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        infos.push_back(nlohmann::ordered_json::parse(text, nullptr, false));
    }
    return infos;
}

bool session_is_known(const std::string& session) {
    for (const nlohmann::ordered_json& info : agent_infos()) {
        if (info.is_object() && info.value("session_id", "") == session) return true;
    }
    return false;
}

bool some_info_is_broken() {
    for (const nlohmann::ordered_json& info : agent_infos()) {
        if (info.is_discarded()) return true;
    }
    return false;
}

struct SpoolMessage {
    std::string from, body;
};

// Sender and body of every row the query (selecting from_id, body) yields; none when the spool is
// missing or unreadable.
std::vector<SpoolMessage> spool_messages(const std::string& sql) {
    const fs::path path = the_perch() / "spool.db";
    std::vector<SpoolMessage> rows;
    if (!fs::exists(path)) return rows;
    sqlite3* db = nullptr;
    sqlite3_open_v2(support::utf8_path(path).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int, char** values, char**) {
            static_cast<std::vector<SpoolMessage>*>(out)->push_back(
                {values[0] ? values[0] : "", values[1] ? values[1] : ""});
            return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    return rows;
}

std::string xml_escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string json_text(const nlohmann::ordered_json& value) { return value.dump(-1, ' ', false); }

// hook-check's output for these messages, as the bundled kez writes it.
std::string hook_output(const std::vector<SpoolMessage>& messages) {
    std::string context = "<kez_messages>\n";
    for (const SpoolMessage& m : messages) {
        context +=
            "<message from=\"" + xml_escaped(m.from) + "\">" + xml_escaped(m.body) + "</message>\n";
    }
    nlohmann::ordered_json output;
    output["hookSpecificOutput"]["hookEventName"] = "PreToolUse";
    output["hookSpecificOutput"]["additionalContext"] = context + "</kez_messages>";
    return json_text(output) + "\n";
}

// Whether hook-check's output holds this message's body as the bundled kez writes it.
bool output_holds(const std::string& out, const SpoolMessage& m) {
    const std::string body = json_text(xml_escaped(m.body));
    return out.find(body.substr(1, body.size() - 2)) != std::string::npos;
}

// Rewrites hook-check's hookSpecificOutput, keeping everything else; output that is not that
// document stays as it is.
void change_hook_output(Outcome& o, const std::function<void(nlohmann::ordered_json&)>& change) {
    nlohmann::ordered_json document = nlohmann::ordered_json::parse(o.out, nullptr, false);
    if (!document.is_object() || !document.contains("hookSpecificOutput")) return;
    change(document["hookSpecificOutput"]);
    o.out = json_text(document) + "\n";
}

void change_context(Outcome& o, const std::function<void(std::string&)>& change) {
    change_hook_output(o, [&](nlohmann::ordered_json& output) {
        std::string context = output["additionalContext"].get<std::string>();
        change(context);
        output["additionalContext"] = context;
    });
}

// The <message> elements of a context (one after the other, as the bundled kez writes them) in
// reverse order.
void reverse_messages(std::string& context) {
    const std::string open = "<message ", close = "</message>\n";
    const std::size_t first = context.find(open);
    const std::size_t last = context.rfind(close);
    if (first == std::string::npos || last == std::string::npos) return;
    const std::size_t end = last + close.size();
    std::vector<std::string> messages;
    for (std::size_t at = first; at < end;) {
        const std::size_t next = context.find(close, at) + close.size();
        messages.push_back(context.substr(at, next - at));
        at = next;
    }
    std::string reversed;
    for (auto m = messages.rbegin(); m != messages.rend(); ++m) reversed += *m;
    context.replace(first, end - first, reversed);
}

// JSON's \n escapes written as raw line feeds, as a JSON document built by concatenation has them.
std::string with_raw_line_feeds(const std::string& json) {
    std::string out;
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) {
            out += json[i + 1] == 'n' ? std::string("\n") : json.substr(i, 2);
            ++i;
        } else {
            out += json[i];
        }
    }
    return out;
}

std::string xml_unescaped(std::string text) {
    for (const auto& [entity, character] : {std::pair{"&lt;", "<"},
                                            {"&gt;", ">"},
                                            {"&quot;", "\""},
                                            {"&apos;", "'"},
                                            {"&amp;", "&"}}) {
        text = replace_all(text, entity, character);
    }
    return text;
}

// Each byte of UTF-8 text read as a Latin-1 character and encoded again: "é" becomes "Ã©".
std::string encoded_twice(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

// Delivers unless another deliver to the same agent runs, in which case `when_busy` does what it
// does instead. Holds the agent for a while after storing, so racing delivers meet.
Outcome deliver_unless_busy(const Invocation& call, const std::function<Outcome()>& when_busy) {
    // Creating a directory is exclusive on every platform: only one deliver gets it.
    const fs::path busy = the_perch() / ".deliver-busy";
    std::error_code taken;
    if (!fs::create_directory(busy, taken)) return when_busy();
    Outcome o = run_real_kez(call);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fs::remove(busy);
    return o;
}

const std::map<std::string, Fault>& faults() {
    static const std::map<std::string, Fault> table{
        // hook-idle exits 0 but never marks the agent idle.
        {"idle_leaves_no_marker",
         after("hook-idle",
               [](const Invocation&, Outcome&) { fs::remove(the_perch() / ".idle-ready"); })},
        // hook-idle marks the agent idle with a directory instead of a file (still a marker).
        {"idle_marker_is_directory", after("hook-idle",
                                           [](const Invocation&, Outcome&) {
                                               fs::remove(the_perch() / ".idle-ready");
                                               fs::create_directory(the_perch() / ".idle-ready");
                                           })},
        {"idle_exits_1", after("hook-idle", [](const Invocation&, Outcome& o) { o.code = 1; })},
        // hook-check fails with exit code 1 and does nothing at all.
        {"check_exits_1_doing_nothing",
         instead("hook-check",
                 [](const Invocation&) {
                     return Outcome{"", "kez: simulated failure\n", 1};
                 })},
        {"check_killed_by_signal",
         instead("hook-check",
                 [](const Invocation&) -> Outcome { die_by_signal(test_platform::kill_signal); })},
        {"idle_killed_by_sigpipe",
         instead("hook-idle",
                 [](const Invocation&) -> Outcome { die_by_signal(test_platform::pipe_signal); })},
        // hook-check that also marks the agent idle, as if it never learned that it is busy.
        {"check_leaves_idle_ready",
         after("hook-check",
               [](const Invocation&, Outcome&) { touch(the_perch() / ".idle-ready"); })},
        // .idle-ready stays as a link to itself, which cannot be examined.
        {"check_leaves_idle_ready_as_a_link_loop",
         after("hook-check",
               [](const Invocation&, Outcome&) {
                   fs::create_symlink(".idle-ready", the_perch() / ".idle-ready");
               })},
        // Takes every permission away from the perch and leaves it at that (seen by a non-root
        // user).
        {"check_locks_the_perch", instead("hook-check",
                                          [](const Invocation&) {
                                              fs::permissions(the_perch(), fs::perms::none);
                                              return Outcome{};
                                          })},
        {"check_leaves_has_messages",
         after("hook-check",
               [](const Invocation&, Outcome&) { touch(the_perch() / ".has-messages"); })},
        // Prints and clears the marker, but the row stays pending: it will be delivered again.
        {"check_leaves_row_pending",
         after("hook-check", [](const Invocation&,
                                Outcome&) { spool_sql("UPDATE messages SET delivered = 0"); })},
        {"check_leaves_marker_and_row_pending", after("hook-check",
                                                      [](const Invocation&, Outcome&) {
                                                          spool_sql(
                                                              "UPDATE messages SET delivered = 0");
                                                          touch(the_perch() / ".has-messages");
                                                      })},
        // Hands over each message with an empty body.
        {"check_drops_message_bodies",
         after("hook-check",
               [](const Invocation&, Outcome& o) {
                   if (o.out.empty()) return;
                   auto doc = nlohmann::ordered_json::parse(o.out);
                   auto& context = doc["hookSpecificOutput"]["additionalContext"];
                   context = std::regex_replace(context.get<std::string>(),
                                                std::regex("(<message [^>]*>)[^<]*</message>"),
                                                "$1</message>");
                   o.out = doc.dump() + "\n";
               })},
        // Marks the messages delivered but leaves a pending copy of each behind.
        {"check_leaves_a_pending_copy",
         after("hook-check",
               [](const Invocation&, Outcome&) {
                   spool_sql(
                       "INSERT INTO messages (from_id, body, created_at, ttl_seconds) "
                       "SELECT from_id, body, created_at, ttl_seconds FROM messages "
                       "WHERE delivered = 1");
               })},
        {"check_writes_no_session_cache",
         after("hook-check",
               [](const Invocation&, Outcome&) { fs::remove(data_root() / ".session-cache"); })},
        {"cache_holds_only_the_session",
         after("hook-check",
               [](const Invocation& call, Outcome&) {
                   std::ofstream(data_root() / ".session-cache", std::ios::trunc)
                       << session_of(call);
               })},
        {"check_without_wrapper", after("hook-check",
                                        [](const Invocation&, Outcome& o) {
                                            o.out = replace_all(o.out, "kez_messages", "messages");
                                        })},
        {"check_without_hook_output_key", after("hook-check",
                                                [](const Invocation&, Outcome& o) {
                                                    o.out = replace_all(o.out, "hookSpecificOutput",
                                                                        "output");
                                                })},
        // Only white space around whatever kez prints: a line feed, blanks, U+3000, U+00A0.
        {"check_pads_with_white_space",
         after("hook-check", [](const Invocation&,
                                Outcome& o) { o.out = " \t\xE3\x80\x80" + o.out + "\xC2\xA0\n"; })},
        {"check_prints_braces_when_nothing_waits", after("hook-check",
                                                         [](const Invocation&, Outcome& o) {
                                                             if (o.out.empty()) o.out = "{}\n";
                                                         })},
        // U+200B looks like nothing but is not white space.
        {"check_prints_zero_width_space_when_nothing_waits",
         after("hook-check",
               [](const Invocation&, Outcome& o) {
                   if (o.out.empty()) o.out = "\n\xE2\x80\x8B\n";
               })},
        // Exits while a background process it started still holds standard output for a second.
        {"check_leaves_child_holding_stdout", after("hook-check",
                                                    [](const Invocation&, Outcome& o) {
                                                        std::cout << o.out << std::flush;
                                                        o.out.clear();
                                                        test_platform::leave_child_holding_stdout(
                                                            1000);
                                                    })},
        {"cache_holds_only_the_agent",
         after("hook-check",
               [](const Invocation&, Outcome&) {
                   std::ofstream(data_root() / ".session-cache", std::ios::trunc)
                       << the_perch().filename().string();
               })},
        {"cache_as_plain_lines",
         after("hook-check",
               [](const Invocation& call, Outcome&) {
                   std::ofstream(data_root() / ".session-cache", std::ios::trunc)
                       << session_of(call) << " = " << the_perch().filename().string() << "\n";
               })},
        {"cache_with_invalid_utf8",
         after("hook-check",
               [](const Invocation&, Outcome&) {
                   std::ofstream(data_root() / ".session-cache", std::ios::app) << "\xff";
               })},
        {"idle_prints_inbox_messages", after("hook-idle",
                                             [](const Invocation&, Outcome& o) {
                                                 for (const fs::path& message : inbox_messages()) {
                                                     std::ifstream in(message, std::ios::binary);
                                                     o.out.append(
                                                         std::istreambuf_iterator<char>(in),
                                                         std::istreambuf_iterator<char>());
                                                 }
                                             })},
        {"idle_prints_a_line_feed",
         after("hook-idle", [](const Invocation&, Outcome& o) { o.out += "\n"; })},
        {"idle_repeats_delivered_messages",
         after("hook-idle",
               [](const Invocation&, Outcome& o) {
                   for (const std::string& body :
                        spool_sql("SELECT body FROM messages WHERE delivered = 1")) {
                       o.out += body + "\n";
                   }
               })},
        {"idle_moves_inbox_messages_out",
         after("hook-idle",
               [](const Invocation&, Outcome&) {
                   for (const fs::path& message : inbox_messages()) {
                       fs::rename(message, the_perch() / message.filename());
                   }
               })},
        {"idle_renames_inbox_messages", after("hook-idle",
                                              [](const Invocation&, Outcome&) {
                                                  for (const fs::path& message : inbox_messages()) {
                                                      fs::rename(message,
                                                                 message.string() + ".done");
                                                  }
                                              })},
        // Entries whose names have no "msg" extension: a marker, a directory, a name whose only dot
        // leads it, and an upper-case extension.
        {"idle_adds_other_inbox_entries", after("hook-idle",
                                                [](const Invocation&, Outcome&) {
                                                    const fs::path inbox = the_perch() / "inbox";
                                                    touch(inbox / ".seen");
                                                    touch(inbox / ".msg");
                                                    touch(inbox / "copy.MSG");
                                                    touch(inbox / "notes.msg.bak");
                                                    fs::create_directory(inbox / "processed");
                                                })},
        {"idle_adds_msg_directory", after("hook-idle",
                                          [](const Invocation&, Outcome&) {
                                              fs::create_directory(the_perch() / "inbox" /
                                                                   "archive.msg");
                                          })},
        {"idle_removes_inbox",
         after("hook-idle",
               [](const Invocation&, Outcome&) { fs::remove_all(the_perch() / "inbox"); })},
        {"deliver_refuses", instead("deliver",
                                    [](const Invocation&) {
                                        return Outcome{"", "kez: deliver: mailbox full\n", 2};
                                    })},
        {"deliver_killed_by_signal",
         instead("deliver",
                 [](const Invocation&) -> Outcome { die_by_signal(test_platform::kill_signal); })},
        {"deliver_leaves_no_marker",
         after("deliver",
               [](const Invocation&, Outcome&) { fs::remove(the_perch() / ".has-messages"); })},
        // An .idle-ready that deliver creates is hook-check's to remove.
        {"deliver_marks_idle",
         after("deliver", [](const Invocation&, Outcome&) { touch(the_perch() / ".idle-ready"); })},
        // Both hooks add bytes that are not UTF-8 to both outputs.
        {"check_writes_invalid_utf8", after("hook-check",
                                            [](const Invocation&, Outcome& o) {
                                                o.out += "\xff\xfe";
                                                o.err += "\xc0\xaf";
                                            })},
        {"idle_writes_invalid_utf8", after("hook-idle",
                                           [](const Invocation&, Outcome& o) {
                                               o.out += "\xff";
                                               o.err += "\xed\xa0\x80";
                                           })},
        // Faults that kez_contract catches and hook_chain does not.
        // Error paths: a hook exits 1, or puts its error text where the assistant reads.
        {"check_exits_1_on_corrupt_spool",
         after("hook-check",
               [](const Invocation&, Outcome& o) {
                   if (is_broken_database(the_perch() / "spool.db")) o.code = 1;
               })},
        {"check_exits_1_on_broken_info_json", after("hook-check",
                                                    [](const Invocation&, Outcome& o) {
                                                        if (some_info_is_broken()) o.code = 1;
                                                    })},
        {"idle_exits_1_for_unknown_session", after("hook-idle",
                                                   [](const Invocation& call, Outcome& o) {
                                                       if (!session_is_known(session_of(call)))
                                                           o.code = 1;
                                                   })},
        {"check_reports_errors_on_stdout",
         after("hook-check", [](const Invocation&, Outcome& o) { o.out += o.err; })},
        {"idle_reports_errors_on_stdout",
         after("hook-idle", [](const Invocation&, Outcome& o) { o.out += o.err; })},
        // Hand-over: again, lost, out of order.
        {"check_repeats_delivered_messages",
         after("hook-check",
               [](const Invocation&, Outcome& o) {
                   if (!is_blank(o.out)) return;
                   const auto delivered = spool_messages(
                       "SELECT from_id, body FROM messages WHERE delivered = 1 ORDER BY id");
                   if (!delivered.empty()) o.out = hook_output(delivered);
               })},
        {"check_prunes_delivered_rows",
         after("hook-check",
               [](const Invocation&, Outcome& o) {
                   if (is_blank(o.out)) spool_sql("DELETE FROM messages WHERE delivered = 1");
               })},
        // When nothing waits, marks messages older than an hour pending again: a retry meant for
        // hand-overs that crashed, which repeats every old message instead.
        {"check_retries_old_messages",
         after("hook-check",
               [](const Invocation&, Outcome& o) {
                   if (is_blank(o.out)) {
                       spool_sql(
                           "UPDATE messages SET delivered = 0 "
                           "WHERE created_at < strftime('%s', 'now') - 3600");
                   }
               })},
        {"check_hands_over_newest_first",
         after("hook-check",
               [](const Invocation&, Outcome& o) { change_context(o, reverse_messages); })},
        // Reads the message up to its first line feed only.
        {"deliver_keeps_first_line", instead("deliver",
                                             [](const Invocation& call) {
                                                 Invocation first_line = call;
                                                 first_line.input =
                                                     call.input.substr(0, call.input.find('\n'));
                                                 return run_real_kez(first_line);
                                             })},
        // What the assistant reads.
        {"check_prints_debug_line", after("hook-check",
                                          [](const Invocation&, Outcome& o) {
                                              if (!is_blank(o.out))
                                                  o.out = "kez: handing over waiting messages\n" +
                                                          o.out;
                                          })},
        {"check_writes_raw_line_feeds",
         after("hook-check",
               [](const Invocation&, Outcome& o) { o.out = with_raw_line_feeds(o.out); })},
        {"check_hands_over_a_summary", after("hook-check",
                                             [](const Invocation&, Outcome& o) {
                                                 change_context(o, [](std::string& context) {
                                                     context = "You have new messages.";
                                                 });
                                             })},
        {"check_puts_context_in_a_list",
         after("hook-check",
               [](const Invocation&, Outcome& o) {
                   change_hook_output(o, [](nlohmann::ordered_json& output) {
                       output["additionalContext"] =
                           nlohmann::ordered_json::array({output["additionalContext"]});
                   });
               })},
        {"check_leaves_body_unescaped_for_xml", after("hook-check",
                                                      [](const Invocation&, Outcome& o) {
                                                          change_context(
                                                              o, [](std::string& context) {
                                                                  context = xml_unescaped(context);
                                                              });
                                                      })},
        {"check_leaves_backslashes_unescaped",
         after("hook-check",
               [](const Invocation&, Outcome& o) { o.out = replace_all(o.out, "\\\\", "\\"); })},
        {"check_mangles_non_ascii",
         after("hook-check", [](const Invocation&, Outcome& o) { o.out = encoded_twice(o.out); })},
        // A leftover process: holds standard output for six seconds after hook-check exits.
        {"check_leaves_daemon_holding_stdout", after("hook-check",
                                                     [](const Invocation&, Outcome& o) {
                                                         std::cout << o.out << std::flush;
                                                         o.out.clear();
                                                         test_platform::leave_child_holding_stdout(
                                                             6000);
                                                     })},
        // Races. Reads the waiting messages before taking the spool's lock, so two hook-checks
        // running at once both hand them over.
        {"check_drains_without_lock",
         instead("hook-check",
                 [](const Invocation& call) {
                     const auto waiting = spool_messages(
                         "SELECT from_id, body FROM messages WHERE delivered = 0 ORDER BY id");
                     std::this_thread::sleep_for(std::chrono::milliseconds(200));
                     Outcome o = run_real_kez(call);
                     std::vector<SpoolMessage> taken_by_another;
                     for (const SpoolMessage& m : waiting) {
                         if (!output_holds(o.out, m)) taken_by_another.push_back(m);
                     }
                     if (!taken_by_another.empty()) o.out += hook_output(taken_by_another);
                     return o;
                 })},
        // A deliver that finds another deliver at work gives up: silently, or with exit 1.
        {"deliver_drops_message_when_busy", instead("deliver",
                                                    [](const Invocation& call) {
                                                        return deliver_unless_busy(
                                                            call, [] { return Outcome{}; });
                                                    })},
        {"deliver_refuses_when_busy",
         instead("deliver",
                 [](const Invocation& call) {
                     return deliver_unless_busy(call, [] {
                         return Outcome{"", "kez: deliver: spool is busy\n", 1};
                     });
                 })},
        // When busy, stores the message as created in 1970 with a one-second time to live (a clock
        // mix-up on the retry path): it has expired before any hook-check looks, and stays pending.
        {"deliver_stores_expired_when_busy",
         instead("deliver",
                 [](const Invocation& call) {
                     return deliver_unless_busy(call, [&call] {
                         std::string text =
                             call.input.substr(0, call.input.find_last_not_of('\n') + 1);
                         spool_sql(
                             "INSERT INTO messages (from_id, body, created_at, ttl_seconds) "
                             "VALUES ('" +
                             replace_all(call.args.at(2), "'", "''") + "', '" +
                             replace_all(text, "'", "''") + "', 0, 1)");
                         return Outcome{};
                     });
                 })},
    };
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    if (test_platform::hold_output_if_asked(argc, argv)) return 0;
    test_platform::use_binary_standard_streams();
    Invocation call;
    call.args.assign(argv + 1, argv + argc);
    call.subcommand = call.args.empty() ? "" : call.args.front();
    call.input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

    // FAKE_KEZ_DELAY_MS makes every invocation that long, to measure how the suite overlaps them.
    if (const char* delay = std::getenv("FAKE_KEZ_DELAY_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    }
    // FAKE_KEZ_HANG_IN_GRANDCHILD leaves a process behind that holds our outputs for ten minutes.
    if (std::getenv("FAKE_KEZ_HANG_IN_GRANDCHILD") != nullptr) {
        test_platform::leave_child_holding_stdout(600'000);
    }

    // FAKE_KEZ_SIGNAL_LISTENER=N sends signal N to the pid the agent's info.json names (the suite
    // itself), as a kez that "wakes the listener" would; FAKE_KEZ_SIGNAL_FROM=grandchild sends it
    // from a process that left kez's session first.
    if (const char* signal = std::getenv("FAKE_KEZ_SIGNAL_LISTENER")) {
        const char* from = std::getenv("FAKE_KEZ_SIGNAL_FROM");
        const fs::path info = the_perch() / "info.json";
        if (fs::exists(info)) {
            std::ifstream in(info);
            const auto doc = nlohmann::ordered_json::parse(in, nullptr, false);
            if (doc.is_object() && doc.contains("pid") && doc["pid"].is_number_integer()) {
                test_platform::send_signal(doc["pid"].get<std::int64_t>(), std::atoi(signal),
                                           from != nullptr && std::string(from) == "grandchild");
            }
        }
    }
    // FAKE_KEZ_SETSID_GRANDCHILD=MS leaves a process that left kez's session and process group,
    // living MS milliseconds; with FAKE_KEZ_SETSID_HOLDS it also holds kez's outputs.
    if (const char* ms = std::getenv("FAKE_KEZ_SETSID_GRANDCHILD")) {
        test_platform::leave_detached_grandchild(std::atoi(ms),
                                                 std::getenv("FAKE_KEZ_SETSID_HOLDS") != nullptr);
    }

    const char* selected = std::getenv("FAKE_KEZ_FAULT");
    const std::string fault_name = selected != nullptr ? selected : "";
    Outcome outcome;
    try {
        const auto fault = faults().find(fault_name);
        if (!fault_name.empty() && fault == faults().end()) {
            std::cerr << "fake_kez: unknown fault '" << fault_name << "'\n";
            return 99;
        }
        if (fault != faults().end() && fault->second.subcommand == call.subcommand) {
            outcome = run_with(fault->second, call);
        } else {
            outcome = run_real_kez(call);
        }
    } catch (const std::exception& e) {
        std::cerr << "fake_kez: " << e.what() << '\n';
        return 98;
    }
    std::cout << outcome.out;
    std::cerr << outcome.err;
    return outcome.code;
}
