#include "kez_explore_faults.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "hook_output.hpp"
#include "spool.hpp"
#include "spool_hiding.hpp"
#include "text/xml.hpp"

namespace fs = std::filesystem;
using namespace fake_kez;
using namespace std::chrono_literals;

namespace {

// The sandbox may hold several agents here: a hook's agent is the one whose info.json holds its
// session, a deliver's the one it names.
fs::path perch_of_session(const std::string& session) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(data_root(), ec)) {
        for (const nlohmann::ordered_json& info : agent_infos()) {
            if (info.is_object() && info.value("session_id", "") == session &&
                info.value("kez_id", "") == entry.path().filename().string()) {
                return entry.path();
            }
        }
    }
    return {};
}

fs::path perch_of_deliver(const Invocation& call) {
    return call.args.size() > 1 ? data_root() / call.args[1] : fs::path();
}

// Runs `sql` on a perch's spool, waiting as long as kez does; returns the rows' columns.
std::vector<std::vector<std::string>> on_spool(const fs::path& perch, const std::string& sql,
                                               int busy_ms = 5000) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((perch / "spool.db").string().c_str(), &db, SQLITE_OPEN_READWRITE,
                        nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, busy_ms);
        sqlite3_exec(
            db, sql.c_str(),
            [](void* out, int columns, char** values, char**) {
                std::vector<std::string> row;
                for (int i = 0; i < columns; ++i) row.emplace_back(values[i] ? values[i] : "");
                static_cast<std::vector<std::vector<std::string>>*>(out)->push_back(row);
                return 0;
            },
            &rows, nullptr);
    }
    sqlite3_close(db);
    return rows;
}

// Whether another process holds the spool locked right now.
bool spool_is_locked(const fs::path& perch) {
    sqlite3* db = nullptr;
    bool locked = false;
    if (fs::exists(perch / "spool.db") &&
        sqlite3_open_v2((perch / "spool.db").string().c_str(), &db, SQLITE_OPEN_READWRITE,
                        nullptr) == SQLITE_OK) {
        locked = sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr) ==
                 SQLITE_BUSY;
    }
    sqlite3_close(db);
    return locked;
}

Invocation with_text(const Invocation& call, const std::string& text) {
    Invocation changed = call;
    changed.input = text + "\n";
    return changed;
}

std::string text_of(const Invocation& call) {
    std::string text = call.input;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Text mangled on the way in or out.

// Reads the message with a line-reading helper that strips white space at both ends.
Outcome deliver_trims_text(const Invocation& call) {
    const std::string text = text_of(call);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return run_real_kez(
        with_text(call, first == std::string::npos ? "" : text.substr(first, last - first + 1)));
}

// Reads standard input into a fixed buffer of 16 KiB.
Outcome deliver_cuts_long_text(const Invocation& call) {
    return run_real_kez(with_text(call, text_of(call).substr(0, 16 * 1024)));
}

// Takes the last byte of its input for the line feed that ends it, whatever that byte is.
Outcome deliver_drops_last_byte(const Invocation& call) {
    return run_real_kez(
        with_text(call, call.input.substr(0, call.input.empty() ? 0 : call.input.size() - 1)));
}

// Takes a CR LF at the end of its input for the line ending, so a text's own final CR is lost.
Outcome deliver_strips_final_cr(const Invocation& call) {
    std::string text = text_of(call);
    if (call.input.ends_with("\r\n")) text.pop_back();
    return run_real_kez(with_text(call, text));
}

// Keeps a copy of each text for its sender when the sender is an agent too, in its own perch.
Outcome deliver_copies_to_sender(const Invocation& call) {
    const Outcome delivered = run_real_kez(call);
    std::error_code ec;
    if (call.args.size() > 2 && call.args[2] != call.args[1] &&
        fs::is_directory(data_root() / call.args[2], ec)) {
        Invocation copy = call;
        copy.args[1] = call.args[2];
        run_real_kez(copy);
    }
    return delivered;
}

// Exits before its output is flushed: the hand-over is cut where a pipe's buffer fills.
void check_cuts_output_at_pipe_buffer(const Invocation&, Outcome& o) {
    if (o.out.size() > 64 * 1024) o.out.resize(64 * 1024);
}

// Signs every text it hands over, inside the text's element.
void check_appends_signature(const Invocation&, Outcome& o) {
    change_context(o, [](std::string& context) {
        context = replace_all(context, "</message>", "\n-- sent with kez</message>");
    });
}

// Escapes the texts for XML, then hands them to a writer that escapes them again.
void check_escapes_twice(const Invocation&, Outcome& o) {
    change_context(o, [](std::string& context) {
        context = replace_all(context, "&amp;", "&amp;amp;");
        context = replace_all(context, "&lt;", "&amp;lt;");
        context = replace_all(context, "&gt;", "&amp;gt;");
    });
}

// Writes the JSON by hand and forgets that a quote inside a string must be escaped.
void check_breaks_on_quote(const Invocation&, Outcome& o) {
    change_context(o, [](std::string& context) {
        context = replace_all(context, "&quot;", "\x01");  // a body's quote, written raw below
    });
    o.out = replace_all(o.out, "\\u0001", "\"");
}

// Cuts each text at its last line break, as a reader of lines that drops an unfinished last line.
void check_drops_after_last_line_feed(const Invocation&, Outcome& o) {
    change_context(o, [](std::string& context) {
        std::string out;
        std::size_t at = 0;
        while (true) {
            const std::size_t open = context.find("\">", at);
            const std::size_t close = context.find("</message>", at);
            if (open == std::string::npos || close == std::string::npos || close < open) break;
            const std::string body = context.substr(open + 2, close - open - 2);
            const std::size_t last = body.rfind('\n');
            out += context.substr(at, open + 2 - at) +
                   (last == std::string::npos ? body : body.substr(0, last + 1)) + "</message>";
            at = close + 10;
        }
        context = out + context.substr(at);
    });
}

// A batch limit: hands over the first ten messages and marks every one delivered.
void check_hands_over_ten(const Invocation&, Outcome& o) {
    change_context(o, [](std::string& context) {
        std::size_t at = 0;
        for (int n = 0; n < 10; ++n) {
            const std::size_t end = context.find("</message>\n", at);
            if (end == std::string::npos) return;
            at = end + 11;
        }
        context = context.substr(0, at) + "</kez_messages>";
    });
}

// The wrong agent: sessions are matched by prefix either way, and the first agent listed wins.
Outcome check_matches_session_prefix(const Invocation& call) {
    const std::string session = session_of(call);
    for (const nlohmann::ordered_json& info : agent_infos()) {
        const std::string other = info.is_object() ? info.value("session_id", "") : "";
        if (other.empty() || other == session) break;  // its own agent came first
        if (session.starts_with(other) || other.starts_with(session)) {
            Invocation changed = call;
            changed.input = replace_all(call.input, "\"" + session + "\"", "\"" + other + "\"");
            return run_real_kez(changed);
        }
    }
    return run_real_kez(call);
}

// Trusts the session cache: a session it names goes to that agent, though the agent has restarted
// since and its info.json holds another session now.
Outcome check_trusts_stale_cache(const Invocation& call) {
    const std::string session = session_of(call);
    std::ifstream in(data_root() / ".session-cache", std::ios::binary);
    const nlohmann::ordered_json cache = nlohmann::ordered_json::parse(in, nullptr, false);
    in.close();
    if (!cache.is_object() || !cache.contains(session) || !cache[session].is_string()) {
        return run_real_kez(call);
    }
    const std::string agent = cache[session].get<std::string>();
    for (const nlohmann::ordered_json& info : agent_infos()) {
        if (!info.is_object() || info.value("kez_id", "") != agent) continue;
        const std::string now = info.value("session_id", "");
        if (now.empty() || now == session) break;
        Invocation changed = call;
        changed.input = replace_all(call.input, "\"" + session + "\"", "\"" + now + "\"");
        return run_real_kez(changed);
    }
    return run_real_kez(call);
}

// Knows only the agents that were there when it first ran: hook-check lists the perches once and
// looks a session up among those alone (re-reading their info.json, so restarts are seen); an
// agent that appeared later is never found.
Outcome check_never_sees_new_agents(const Invocation& call) {
    const fs::path known = data_root() / ".known-perches";
    std::vector<std::string> perches;
    if (std::ifstream in(known, std::ios::binary); in) {
        for (std::string line; std::getline(in, line);) perches.push_back(line);
    } else {
        std::ofstream out(known, std::ios::binary);
        for (const fs::directory_entry& entry : fs::directory_iterator(data_root())) {
            if (!entry.is_directory()) continue;
            perches.push_back(entry.path().filename().string());
            out << perches.back() << '\n';
        }
    }
    const fs::path perch = perch_of_session(session_of(call));
    if (perch.empty() || std::ranges::find(perches, perch.filename().string()) != perches.end()) {
        return run_real_kez(call);
    }
    return {};
}

// Tells the assistant, on standard output, that it found no agent for the session.
void check_reports_unknown_session(const Invocation& call, Outcome& o) {
    if (perch_of_session(session_of(call)).empty()) {
        o.out = "kez: no agent holds session " + session_of(call) + "\n";
    }
}

// hook-idle side effects: it "tidies" the spool by marking what waits as delivered.
void idle_marks_waiting_delivered(const Invocation& call, Outcome&) {
    const fs::path perch = perch_of_session(session_of(call));
    if (!perch.empty()) on_spool(perch, "UPDATE messages SET delivered = 1 WHERE delivered = 0");
}

// hook-idle removes .has-messages though the messages still wait.
void idle_clears_has_messages(const Invocation& call, Outcome&) {
    const fs::path perch = perch_of_session(session_of(call));
    if (!perch.empty()) fs::remove(perch / ".has-messages");
}

// The session cache written afresh at every lookup, holding that lookup alone: the sessions looked
// up before it are gone from the cache.
void check_caches_only_its_session(const Invocation& call, Outcome&) {
    const fs::path cache = data_root() / ".session-cache";
    std::ifstream in(cache, std::ios::binary);
    const nlohmann::ordered_json all = nlohmann::ordered_json::parse(in, nullptr, false);
    in.close();
    const std::string session = session_of(call);
    if (!all.is_object() || !all.contains(session)) return;
    nlohmann::ordered_json only = nlohmann::ordered_json::object();
    only[session] = all[session];
    std::ofstream(cache, std::ios::binary | std::ios::trunc) << only.dump();
}

// Waits up to a second for another process's lock on the spool to go: longer than the suite's
// short locks last, shorter than one held until kez gives up. Whether it is still locked.
bool still_locked_after_a_second(const fs::path& perch) {
    for (int i = 0; i < 20; ++i) {
        if (!spool_is_locked(perch)) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// deliver takes a lock file of its own and gives up when `busy` says the spool is, forgetting on
// that path to remove its lock, so every later deliver fails.
Outcome deliver_with_lock_left_when_busy(const Invocation& call,
                                         bool (*busy)(const fs::path& perch)) {
    const fs::path perch = perch_of_deliver(call);
    const fs::path lock = perch / ".deliver.lock";
    if (fs::exists(lock))
        return {"", "kez: deliver: another deliver holds " + lock.string() + "\n", 1};
    touch(lock);
    if (busy(perch)) return {"", "kez: deliver: the spool is busy\n", 1};
    Outcome o = run_real_kez(call);
    fs::remove(lock);
    return o;
}

// A lock left behind when deliver gives up at once on a busy spool.
Outcome deliver_leaves_lock_behind(const Invocation& call) {
    return deliver_with_lock_left_when_busy(call, spool_is_locked);
}

// A lock left behind on the failure path a lock of 400 ms never takes: deliver waits a second for
// the spool before it gives up.
Outcome deliver_gives_up_leaving_lock(const Invocation& call) {
    return deliver_with_lock_left_when_busy(call, still_locked_after_a_second);
}

// Half stored: deliver waits a second for the spool, then gives up and exits 1, but keeps the text
// in a file that the next deliver to the agent stores first, so a text it said it failed to store
// is handed over later.
Outcome deliver_stores_given_up_text_later(const Invocation& call) {
    const fs::path perch = perch_of_deliver(call);
    const fs::path kept = perch / ".deliver-retry";
    if (fs::exists(kept)) {
        std::ifstream in(kept, std::ios::binary);
        Invocation retry = call;
        retry.input.assign(std::istreambuf_iterator<char>(in), {});
        in.close();
        if (run_real_kez(retry).code == 0) fs::remove(kept);
    }
    if (still_locked_after_a_second(perch)) {
        std::ofstream(kept, std::ios::binary) << call.input;
        return {"", "kez: deliver: the spool is busy; will try again later\n", 1};
    }
    return run_real_kez(call);
}

// Treats a spool still busy after its wait as an error, though a hook must never fail the
// assistant: hook-check exits 1, saying so.
Outcome check_fails_when_spool_busy(const Invocation& call) {
    Outcome o = run_real_kez(call);
    const fs::path perch = perch_of_session(session_of(call));
    if (!perch.empty() && spool_is_locked(perch)) {
        return {"", o.err + "kez: hook-check: the spool is busy\n", 1};
    }
    return o;
}

// Removes .has-messages before it drains the spool, so that no wake-up from a deliver that comes
// meanwhile is lost, and forgets to set it again when the spool is too busy to drain.
Outcome check_clears_marker_before_drain(const Invocation& call) {
    const fs::path perch = perch_of_session(session_of(call));
    if (!perch.empty()) fs::remove(perch / ".has-messages");
    return run_real_kez(call);
}

// The message files in the inbox of the hook's agent, by name.
std::map<fs::path, std::string> inbox_files_of(const Invocation& call) {
    std::map<fs::path, std::string> files;
    const fs::path perch = perch_of_session(session_of(call));
    std::error_code ec;
    if (perch.empty()) return files;
    for (const fs::directory_entry& entry : fs::directory_iterator(perch / "inbox", ec)) {
        if (entry.path().extension() != ".msg") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path()].assign(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// Takes the inbox's message files for leftovers that a poller has delivered already, and
// removes them without handing them over.
Outcome check_discards_inbox_files(const Invocation& call) {
    Invocation spool_only = call;
    spool_only.hand_over_inbox = false;
    const Outcome o = run_real_kez(spool_only);
    for (const auto& [path, content] : inbox_files_of(call)) fs::remove(path);
    return o;
}

// Hands the inbox's message files over but never removes them, so each comes again at the next
// hook-check.
Outcome check_keeps_inbox_files(const Invocation& call) {
    const std::map<fs::path, std::string> before = inbox_files_of(call);
    const Outcome o = run_real_kez(call);
    for (const auto& [path, content] : before) {
        if (!fs::exists(path)) std::ofstream(path, std::ios::binary) << content;
    }
    return o;
}

// A race that hands a message over twice: hook-check reads what waits, and marks it delivered only
// after writing it out, outside any transaction.
Outcome check_reads_then_marks(const Invocation& call) {
    const fs::path perch = perch_of_session(session_of(call));
    if (perch.empty() || !fs::exists(perch / "spool.db")) return run_real_kez(call);
    std::vector<SpoolMessage> waiting;
    std::string ids;
    for (const auto& row : on_spool(
             perch, "SELECT id, from_id, body FROM messages WHERE delivered = 0 ORDER BY id")) {
        waiting.push_back({row.at(1), row.at(2)});
        ids += (ids.empty() ? "" : ",") + row.at(0);
    }
    std::this_thread::sleep_for(150ms);
    if (waiting.empty()) return run_real_kez(call);
    on_spool(perch, "UPDATE messages SET delivered = 1 WHERE id IN (" + ids + ")");
    fs::remove(perch / ".has-messages");
    fs::remove(perch / ".idle-ready");
    return {hook_output(waiting), "", 0};
}

// Puts 100,000 nested arrays before the members of every document it prints: the explorer must
// report the hand-over broken, not crash reading it.
void check_nests_its_output_deeply(const Invocation&, Outcome& o) {
    if (!o.out.starts_with('{')) return;
    o.out = R"({"trace":)" + std::string(100000, '[') + std::string(100000, ']') + "," +
            o.out.substr(1);
}

// Reads standard input 4 KiB at a time and decodes each block as UTF-8 on its own, dropping the
// bytes of a character that a block boundary cuts.
Outcome deliver_reads_in_blocks(const Invocation& call) {
    const std::string text = text_of(call);
    constexpr std::size_t block = 4096;
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::string kept;
    for (std::size_t at = 0; at < text.size(); at += block) {
        std::string part = text.substr(at, block);
        std::size_t start = 0;
        while (start < part.size() && continuation(part[start])) ++start;
        std::size_t end = part.size();
        std::size_t lead = end;
        while (lead > start && continuation(part[lead - 1])) --lead;
        if (lead > start) {
            const auto first = static_cast<unsigned char>(part[lead - 1]);
            const std::size_t length = first >= 0xF0   ? 4
                                       : first >= 0xE0 ? 3
                                       : first >= 0xC0 ? 2
                                                       : 1;
            if (end - (lead - 1) < length) end = lead - 1;
        }
        kept += part.substr(start, end - start);
    }
    return run_real_kez(with_text(call, kept));
}

// Rewrites the agent's info.json after each deliver, as a kez that keeps its own state there.
Outcome deliver_rewrites_info_json(const Invocation& call) {
    const Outcome o = run_real_kez(call);
    const fs::path info = perch_of_deliver(call) / "info.json";
    std::ifstream in(info, std::ios::binary);
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(in, nullptr, false);
    in.close();
    if (parsed.is_object()) std::ofstream(info, std::ios::binary) << parsed.dump(2);
    return o;
}

// Takes every inbox file with a header line for a message, a half-written ".part" one too.
Outcome check_hands_over_part_files(const Invocation& call) {
    Outcome o = run_real_kez(call);
    const fs::path perch = perch_of_session(session_of(call));
    std::error_code ec;
    std::vector<SpoolMessage> parts;
    if (!perch.empty()) {
        for (const fs::directory_entry& entry : fs::directory_iterator(perch / "inbox", ec)) {
            if (entry.path().extension() != ".part") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string content{std::istreambuf_iterator<char>(in), {}};
            const std::size_t line_end = content.find('\n');
            if (line_end != std::string::npos)
                parts.push_back({"part", content.substr(line_end + 1)});
        }
    }
    if (parts.empty()) return o;
    if (o.out.find_first_not_of(" \t\r\n") == std::string::npos) {
        o.out = hook_output(parts);
    } else {
        change_context(o, [&](std::string& context) {
            for (const SpoolMessage& m : parts) {
                context += "<message from=\"part\">" + text::markup_escape(m.body) + "</message>";
            }
        });
    }
    return o;
}

// Takes an agent for one only once it is ready: a perch without its ready file has no agent.
Outcome check_needs_ready(const Invocation& call) {
    const fs::path perch = perch_of_session(session_of(call));
    if (!perch.empty() && !fs::exists(perch / "ready")) return {};
    return run_real_kez(call);
}

// Reads the session cache as its own JSON and gives up on one it cannot parse.
Outcome check_trips_on_foreign_cache(const Invocation& call) {
    std::ifstream in(data_root() / ".session-cache", std::ios::binary);
    if (in) {
        const nlohmann::ordered_json cache = nlohmann::ordered_json::parse(in, nullptr, false);
        const bool own =
            cache.is_object() &&
            std::all_of(cache.begin(), cache.end(), [](const auto& v) { return v.is_string(); });
        if (!own) return {"", "kez: hook-check: the session cache is corrupt\n", 2};
    }
    return run_real_kez(call);
}

// Removes .has-messages once more a moment after its hand-over, in a clean-up of its own, so the
// marker of a text delivered meanwhile is lost.
Outcome check_clears_marker_late(const Invocation& call) {
    const Outcome o = run_real_kez(call);
    const fs::path perch = perch_of_session(session_of(call));
    if (perch.empty()) return o;
    std::this_thread::sleep_for(300ms);
    fs::remove(perch / ".has-messages");
    return o;
}

// Keeps the session cache elsewhere and leaves a link to it at the cache's name.
void check_links_the_cache(const Invocation&, Outcome&) {
    const fs::path cache = data_root() / ".session-cache",
                   kept = data_root() / ".session-cache.kept";
    std::error_code ec;
    if (fs::symlink_status(cache, ec).type() != fs::file_type::regular) return;
    fs::rename(cache, kept, ec);
    if (!ec) fs::create_symlink(kept.filename(), cache, ec);
}

// Leaves the session cache read-only, as a kez that guards it against other programs would.
void check_makes_the_cache_read_only(const Invocation&, Outcome&) {
    std::error_code ec;
    fs::permissions(data_root() / ".session-cache",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, ec);
}

// Leaves a link that leads nowhere at .idle-ready: no marker, so the agent is not marked idle.
void idle_links_its_marker_nowhere(const Invocation& call, Outcome&) {
    const fs::path perch = perch_of_session(session_of(call));
    if (perch.empty()) return;
    std::error_code ec;
    fs::remove(perch / ".idle-ready", ec);
    fs::create_symlink(".idle-ready.gone", perch / ".idle-ready", ec);
}

// Marks the agent idle with a directory, not a file.
void idle_marks_with_a_directory(const Invocation& call, Outcome&) {
    const fs::path perch = perch_of_session(session_of(call));
    if (perch.empty()) return;
    std::error_code ec;
    fs::remove(perch / ".idle-ready", ec);
    fs::create_directory(perch / ".idle-ready", ec);
}

// For a session no agent holds, tells the assistant what waits for the agents it knows, in a
// document with no context.
void check_lists_others_texts_for_unknown_session(const Invocation& call, Outcome& o) {
    if (!perch_of_session(session_of(call)).empty()) return;
    nlohmann::ordered_json waiting = nlohmann::ordered_json::array();
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(data_root(), ec)) {
        if (!entry.is_directory() || !fs::exists(entry.path() / "spool.db")) continue;
        for (const auto& row :
             on_spool(entry.path(), "SELECT body FROM messages WHERE delivered = 0")) {
            waiting.push_back(row.at(0));
        }
    }
    if (waiting.empty()) return;
    o.out =
        nlohmann::ordered_json{{"systemMessage", "no agent here"}, {"waiting", waiting}}.dump() +
        "\n";
}

}  // namespace

void PrintTo(const ExploreRow& row, std::ostream* out) { *out << '"' << row.fault.name << '"'; }

const std::vector<ExploreRow>& kez_explore_fault_rows() {
    const std::vector<std::string> text_rules = {"hook-check hands over every text",
                                                 "runs that overlap"};
    static const std::vector<ExploreRow> rows = {
        {instead("deliver_trims_text", "deliver", deliver_trims_text), text_rules},
        {after("check_nests_its_output_deeply", "hook-check", check_nests_its_output_deeply),
         {"hook-check hands over every text"}},
        {instead("deliver_cuts_long_text", "deliver", deliver_cuts_long_text), text_rules},
        {instead("deliver_drops_last_byte", "deliver", deliver_drops_last_byte), text_rules},
        {instead("deliver_strips_final_cr", "deliver", deliver_strips_final_cr), text_rules},
        // Found by the copy's text or by the marker it sets in the sender's perch.
        {instead("deliver_copies_to_sender", "deliver", deliver_copies_to_sender),
         {"hook-check hands over every text", "deliver creates .has-messages"}},
        {after("check_appends_signature", "hook-check", check_appends_signature), text_rules},
        {after("check_cuts_output_at_pipe_buffer", "hook-check", check_cuts_output_at_pipe_buffer),
         text_rules},
        {after("check_escapes_twice", "hook-check", check_escapes_twice), text_rules},
        {after("check_breaks_on_quote", "hook-check", check_breaks_on_quote), text_rules},
        {after("check_drops_after_last_line_feed", "hook-check", check_drops_after_last_line_feed),
         text_rules},
        {after("check_hands_over_ten", "hook-check", check_hands_over_ten), text_rules},
        // Found either by the texts that reach the wrong agent or by the agent the cache names.
        {instead("check_matches_session_prefix", "hook-check", check_matches_session_prefix),
         {"hook-check hands over every text", "runs that overlap",
          "hook-check leaves the session it looked up"}},
        // Shortest when hook-idle overlaps the deliver, which it breaks only when it runs second.
        {after("idle_marks_waiting_delivered", "hook-idle", idle_marks_waiting_delivered),
         text_rules, false, true},
        {after("idle_clears_has_messages", "hook-idle", idle_clears_has_messages),
         {"deliver creates .has-messages"}},
        {after("check_caches_only_its_session", "hook-check", check_caches_only_its_session),
         {"hook-check leaves the session it looked up"}},
        // Found by the texts it hands over or by the markers it removes for the restarted agent.
        {instead("check_trusts_stale_cache", "hook-check", check_trusts_stale_cache),
         {"the agent of a session is the one whose info.json holds exactly that session id",
          "deliver creates .has-messages"}},
        // Found by the text it does not hand over, or by the cache it does not write.
        {instead("check_never_sees_new_agents", "hook-check", check_never_sees_new_agents),
         {"hook-check hands over every text", "hook-check leaves the session it looked up"}},
        {after("check_reports_unknown_session", "hook-check", check_reports_unknown_session),
         {"the agent of a session is the one whose info.json holds exactly that session id"}},
        {instead("deliver_leaves_lock_behind", "deliver", deliver_leaves_lock_behind),
         {"hook-check, hook-idle and deliver exit 0"}},
        {instead("deliver_gives_up_leaving_lock", "deliver", deliver_gives_up_leaving_lock),
         {"hook-check, hook-idle and deliver exit 0"}},
        {instead("deliver_stores_given_up_text_later", "deliver",
                 deliver_stores_given_up_text_later),
         text_rules},
        // Only a lock held until kez gives up takes these paths.
        {instead("check_fails_when_spool_busy", "hook-check", check_fails_when_spool_busy),
         {"hook-check, hook-idle and deliver exit 0"}},
        {instead("check_clears_marker_before_drain", "hook-check",
                 check_clears_marker_before_drain),
         {"deliver creates .has-messages"}},
        {instead("check_discards_inbox_files", "hook-check", check_discards_inbox_files),
         {"hook-check may hand over the text of a message file"}},
        // Found by the hook-check after the one that handed a file over, alone or overlapping;
        // overlapping, only when the file was placed before the first of them listed the inbox;
        // or by the .has-messages a hook-check beside it sets again for the file put back.
        {instead("check_keeps_inbox_files", "hook-check", check_keeps_inbox_files),
         {"hook-check may hand over the text of a message file", "runs that overlap",
          "deliver creates .has-messages"},
         false,
         true},
        // Its own hand-over writes no session cache either.
        {instead("check_reads_then_marks", "hook-check", check_reads_then_marks),
         {"runs that overlap", "hook-check leaves the session it looked up"}},
        // A text with a character cut at a read boundary.
        {instead("deliver_reads_in_blocks", "deliver", deliver_reads_in_blocks), text_rules},
        {instead("deliver_rewrites_info_json", "deliver", deliver_rewrites_info_json),
         {"the files the suite wrote"}},
        {instead("check_hands_over_part_files", "hook-check", check_hands_over_part_files),
         {"hook-check hands over every text", "hook-check prints nothing but white space"}},
        // Found by the text it does not hand over, or by the cache it does not write.
        {instead("check_needs_ready", "hook-check", check_needs_ready),
         {"hook-check hands over every text", "hook-check leaves the session it looked up"}},
        {instead("check_trips_on_foreign_cache", "hook-check", check_trips_on_foreign_cache),
         {"hook-check, hook-idle and deliver exit 0"}},
        // Only when a deliver stores its text after the hook-check beside it has read the spool.
        {instead("check_clears_marker_late", "hook-check", check_clears_marker_late),
         {"deliver creates .has-messages"},
         false,
         true},
        {after("check_links_the_cache", "hook-check", check_links_the_cache),
         {"the session cache is a regular file"}},
        {after("check_makes_the_cache_read_only", "hook-check", check_makes_the_cache_read_only),
         {"the session cache is a regular file"}},
        {after("idle_links_its_marker_nowhere", "hook-idle", idle_links_its_marker_nowhere),
         {"deliver creates .has-messages"}},
        {after("idle_marks_with_a_directory", "hook-idle", idle_marks_with_a_directory),
         {"deliver creates .has-messages"}},
        {after("check_lists_others_texts_for_unknown_session", "hook-check",
               check_lists_others_texts_for_unknown_session),
         {"the agent of a session is the one whose info.json holds exactly that session id"}},
        // The suite's own seeding and locking must not write through a link out of the sandbox.
        {spool_hiding::linked_outside, {"spool.db stays a regular file with one link"}, true},
        {spool_hiding::hard_linked_outside, {"spool.db stays a regular file with one link"}, true},
    };
    return rows;
}
