#include "variants.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string_view>
#include <thread>

#include "hook_output.hpp"
#include "spool.hpp"
#include "support/files.hpp"
#include "text/xml.hpp"

namespace fs = std::filesystem;

namespace fake_kez {
namespace {

using Json = nlohmann::ordered_json;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Distinguishes this run's files from those of other kez runs at the same time.
std::string run_tag() {
    static const std::string tag = std::to_string(std::random_device{}());
    return tag;
}

// The perch whose info.json holds the session; none for an unknown session or a broken info.json.
std::optional<fs::path> perch_of_session(const std::string& session) {
    std::error_code ec;
    for (fs::directory_iterator it(data_root(), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory()) continue;
        const Json info = Json::parse(read_all(it->path() / "info.json"), nullptr, false);
        if (info.is_object() && info.value("session_id", "") == session) return it->path();
    }
    return std::nullopt;
}

// The perch an invocation works on, if it exists: deliver names its agent, a hook its session.
std::optional<fs::path> perch_of(const Invocation& call) {
    if (call.subcommand == "deliver") {
        // A name that is a path is refused as the bundled kez refuses it.
        if (call.args.size() < 2 || call.args[1] == "." || call.args[1] == ".." ||
            call.args[1].find_first_of("/\\") != std::string::npos) {
            return std::nullopt;
        }
        const fs::path perch = data_root() / call.args[1];
        std::error_code ec;
        return fs::is_directory(perch, ec) ? std::optional(perch) : std::nullopt;
    }
    return perch_of_session(session_of(call));
}

// The messages of a context as the bundled kez writes it (bodies XML-escaped, one after the
// other), unescaped.
std::vector<SpoolMessage> messages_in(const std::string& context) {
    std::vector<SpoolMessage> messages;
    const std::string open = "<message from=\"", close = "</message>";
    for (std::size_t at = context.find(open); at != std::string::npos;
         at = context.find(open, at)) {
        const std::size_t from_end = context.find("\">", at + open.size());
        const std::size_t body_end = context.find(close, from_end);
        if (from_end == std::string::npos || body_end == std::string::npos) break;
        messages.push_back(
            {xml_unescaped(context.substr(at + open.size(), from_end - at - open.size())),
             xml_unescaped(context.substr(from_end + 2, body_end - from_end - 2))});
        at = body_end + close.size();
    }
    return messages;
}

// A space after every ':' and ',' outside strings.
std::string with_spaced_separators(const std::string& json) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        out += json[i];
        if (in_string && json[i] == '\\') {
            out += json[++i];
        } else if (json[i] == '"') {
            in_string = !in_string;
        } else if (!in_string && (json[i] == ':' || json[i] == ',')) {
            out += ' ';
        }
    }
    return out;
}

// Rewrites hook-check's output document when it is one; anything else stays as it is.
void rewrite_document(Outcome& o, const std::function<std::string(Json&)>& rewrite) {
    Json document = Json::parse(o.out, nullptr, false);
    if (!document.is_object() || !document.contains("hookSpecificOutput")) return;
    o.out = rewrite(document);
}

// Delivered texts kept as message files in the inbox rather than in the spool: deliver writes
// "__REPLY_TO__:<sender>", a line feed and the text under a name that sorts in delivery order,
// and hook-check hands them over from there after the spool's messages, as it hands over the
// files others leave in the inbox.
Outcome inbox_storage(const Invocation& call, const Runner& kez) {
    if (call.subcommand != "deliver") return kez(call);
    const std::optional<fs::path> perch = perch_of(call);
    if (!perch || call.args.size() < 3) return kez(call);
    std::string text = call.input;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::string stamp = std::to_string(std::chrono::nanoseconds(now).count());
    stamp.insert(0, 20 - std::min<std::size_t>(20, stamp.size()), '0');
    const std::string name = stamp + "-" + run_tag();
    const fs::path partial = *perch / "inbox" / (name + ".partial");
    std::ofstream(partial, std::ios::binary) << "__REPLY_TO__:" << call.args[2] << '\n' << text;
    fs::rename(partial, *perch / "inbox" / (name + ".msg"));
    touch(*perch / ".has-messages");
    return {};
}

// The inbox's message files left to whatever polls it: hook-check hands over the spool alone.
Outcome inbox_left_alone(const Invocation& call, const Runner& kez) {
    Invocation changed = call;
    changed.hand_over_inbox = false;
    return kez(changed);
}

// The same document indented, one member a line.
Outcome pretty_json(const Invocation& call, const Runner& kez) {
    Outcome o = kez(call);
    if (call.subcommand == "hook-check") {
        rewrite_document(o, [](Json& document) { return document.dump(2) + "\n"; });
    }
    return o;
}

// additionalContext before hookEventName, with a space after each separator.
Outcome key_order(const Invocation& call, const Runner& kez) {
    Outcome o = kez(call);
    if (call.subcommand != "hook-check") return o;
    rewrite_document(o, [](Json& document) {
        Json& output = document["hookSpecificOutput"];
        Json reordered;
        reordered["additionalContext"] = output["additionalContext"];
        for (const auto& [key, value] : output.items()) {
            if (key != "additionalContext") reordered[key] = value;
        }
        output = reordered;
        return with_spaced_separators(document.dump(-1, ' ', false)) + "\n";
    });
    return o;
}

// Other valid escaping: in XML only what must be escaped ('<' and '&', and '"' in the attribute),
// as numeric character references; in JSON every non-ASCII character as \u escapes and '/' as \/.
Outcome other_escaping(const Invocation& call, const Runner& kez) {
    Outcome o = kez(call);
    if (call.subcommand != "hook-check") return o;
    rewrite_document(o, [](Json& document) {
        Json& output = document["hookSpecificOutput"];
        const std::string context = output["additionalContext"].get<std::string>();
        const auto escaped = [](const std::string& text, bool attribute) {
            std::string out;
            for (const char c : text) {
                if (c == '<') {
                    out += "&#60;";
                } else if (c == '&') {
                    out += "&#x26;";
                } else if (c == '"' && attribute) {
                    out += "&#34;";
                } else {
                    out += c;
                }
            }
            return out;
        };
        std::string rebuilt = "<kez_messages>\n";
        for (const SpoolMessage& m : messages_in(context)) {
            rebuilt += "<message from=\"" + escaped(m.from, true) + "\">" + escaped(m.body, false) +
                       "</message>\n";
        }
        output["additionalContext"] = rebuilt + "</kez_messages>";
        // '/' occurs only inside strings and is never part of another escape.
        return replace_all(document.dump(-1, ' ', true), "/", "\\/") + "\n";
    });
    return o;
}

// Each message as child elements (sender, time and text), after a note on how to answer: the
// contract lets the wrapper be laid out any way, as long as a body is text inside one element of
// it.
Outcome nested_wrapper(const Invocation& call, const Runner& kez) {
    Outcome o = kez(call);
    if (call.subcommand != "hook-check") return o;
    rewrite_document(o, [](Json& document) {
        Json& output = document["hookSpecificOutput"];
        const std::vector<SpoolMessage> messages =
            messages_in(output["additionalContext"].get<std::string>());
        std::string rebuilt = "<kez_messages>\n<note>" + std::to_string(messages.size()) +
                              " waiting; answer with kez deliver &lt;agent&gt;</note>\n";
        for (const SpoolMessage& m : messages) {
            rebuilt += "<message>\n  <from>" + text::markup_escape(m.from) +
                       "</from>\n  <sent>2026-01-01T00:00:00Z</sent>\n  <text>" +
                       text::markup_escape(m.body) + "</text>\n</message>\n";
        }
        output["additionalContext"] = rebuilt + "</kez_messages>";
        return document.dump() + "\n";
    });
    return o;
}

// Files of kez's own beside the ones docs/contract.md names: a log and a state directory in the
// perch, a non-message file in the inbox, a lock file beside the perches.
Outcome perch_extras(const Invocation& call, const Runner& kez) {
    Outcome o = kez(call);
    const std::optional<fs::path> perch = perch_of(call);
    if (!perch) return o;
    std::ofstream(*perch / "kez.log", std::ios::app)
        << call.subcommand << " exited " << o.code << '\n';
    fs::create_directories(*perch / ".kez" / "state");
    std::ofstream(*perch / ".kez" / "state" / "last-run") << call.subcommand;
    touch(*perch / "inbox" / ".index");
    touch(data_root() / ".kezery.lock");
    return o;
}

// Diagnostics on standard error, more than a pipe's buffer holds, on every run.
Outcome stderr_chatter(const Invocation& call, const Runner& kez) {
    Outcome o = kez(call);
    std::string chatter;
    for (int line = 0; chatter.size() < 200 * 1024; ++line) {
        chatter += "kez: debug: " + call.subcommand + " step " + std::to_string(line) +
                   ": nothing to report\n";
    }
    o.err = chatter + o.err;
    return o;
}

// A session cache written as in a race between hooks of two sessions: a hook that wrote the cache
// writes it again a moment later as it was before this run plus its own lookup, so the lookup of
// a hook that ran meanwhile is lost from it (the next lookup of that session writes it again).
Outcome cache_lost_by_overlap(const Invocation& call, const Runner& kez) {
    const fs::path cache = data_root() / ".session-cache";
    const std::string before = read_all(cache);
    Outcome o = kez(call);
    const Json after = Json::parse(read_all(cache), nullptr, false);
    const std::string session = session_of(call);
    if (call.subcommand == "deliver" || !after.is_object() || !after.contains(session)) return o;
    Json kept = Json::parse(before, nullptr, false);
    if (!kept.is_object()) kept = Json::object();
    if (kept.contains(session)) return o;  // found in the cache: nothing written
    kept[session] = after[session];
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const fs::path next = data_root() / (".session-cache." + run_tag());
    std::ofstream(next, std::ios::binary) << kept.dump();
    std::error_code ec;
    fs::rename(next, cache, ec);
    return o;
}

// One JSON document with no text in it, for a session no agent holds, where the bundled kez prints
// nothing.
Outcome empty_document_for_unknown_session(const Invocation& call, const Runner& kez) {
    Outcome o = kez(call);
    if (call.subcommand == "hook-check" && !perch_of(call) && o.out.empty()) o.out = "{}\n";
    return o;
}

// Markers that say who set them: the marker a run leaves holds a line of its own (it is replaced
// whole, so a reader never sees half of one).
Outcome markers_with_content(const Invocation& call, const Runner& kez) {
    Outcome o = kez(call);
    const std::optional<fs::path> perch = perch_of(call);
    const char* marker = call.subcommand == "deliver"     ? ".has-messages"
                         : call.subcommand == "hook-idle" ? ".idle-ready"
                                                          : nullptr;
    std::error_code ec;
    if (!perch || marker == nullptr || o.code != 0 ||
        !fs::is_regular_file(fs::symlink_status(*perch / marker, ec))) {
        return o;
    }
    const fs::path next = *perch / (std::string(marker) + "." + run_tag());
    std::ofstream(next, std::ios::binary)
        << "set by " << call.subcommand << " " << run_tag() << '\n';
    fs::rename(next, *perch / marker, ec);
    return o;
}

// Pending rows in the perch's spool; none when it has no spool.
bool spool_has_pending_rows(const fs::path& perch) {
    std::error_code ec;
    if (!fs::is_regular_file(perch / "spool.db", ec)) return false;
    sqlite3* db = nullptr;
    bool pending = false;
    if (sqlite3_open_v2(support::utf8_path(perch / "spool.db").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_exec(
            db, "SELECT 1 FROM messages WHERE delivered = 0 LIMIT 1",
            [](void* found, int, char**, char**) {
                *static_cast<bool*>(found) = true;
                return 0;
            },
            &pending, nullptr);
    }
    sqlite3_close(db);
    return pending;
}

// The inbox's message files handed over only by a hook-check that finds the spool empty: while
// messages wait in the spool, the files wait for a later hook-check.
Outcome inbox_after_spool(const Invocation& call, const Runner& kez) {
    if (call.subcommand != "hook-check") return kez(call);
    const std::optional<fs::path> perch = perch_of(call);
    Invocation changed = call;
    changed.hand_over_inbox = !perch || !spool_has_pending_rows(*perch);
    return kez(changed);
}

// At most three of the inbox's message files per hook-check, the oldest; the rest wait.
Outcome three_inbox_files_at_most(const Invocation& call, const Runner& kez) {
    Invocation changed = call;
    changed.inbox_files_at_most = 3;
    return kez(changed);
}

// hook-check leaves a link that leads nowhere where .idle-ready was: that is no entry, so the
// agent is not marked idle. (A hook-idle that writes the marker through the link makes its target,
// which the next hook-check removes with the link.)
Outcome idle_ready_left_dangling(const Invocation& call, const Runner& kez) {
    Outcome o = kez(call);
    const std::optional<fs::path> perch = perch_of(call);
    if (call.subcommand != "hook-check" || !perch || o.code != 0) return o;
    std::error_code ec;
    const fs::path marker = *perch / ".idle-ready", target = *perch / ".idle-ready.gone";
    if (fs::symlink_status(marker, ec).type() != fs::file_type::not_found) return o;
    fs::remove(target, ec);
    fs::create_symlink(target.filename(), marker, ec);
    return o;
}

// deliver keeps its marker as a file of another name, with a link to it at .has-messages: a link
// that leads to a file is the marker. hook-check removes the link.
Outcome has_messages_as_a_link(const Invocation& call, const Runner& kez) {
    Outcome o = kez(call);
    const std::optional<fs::path> perch = perch_of(call);
    if (call.subcommand != "deliver" || !perch || o.code != 0) return o;
    std::error_code ec;
    const fs::path marker = *perch / ".has-messages", kept = *perch / ".has-messages.file";
    if (!fs::is_regular_file(fs::symlink_status(marker, ec))) return o;
    fs::rename(marker, kept, ec);
    if (ec) return o;
    fs::create_symlink(kept.filename(), marker, ec);
    // Where no link can be made (Wine, say), the marker stays a plain file, as the bundled kez's.
    if (ec) fs::rename(kept, marker, ec);
    return o;
}

}  // namespace

const std::vector<Variant>& variants() {
    static const std::vector<Variant> all = {
        {"inbox_storage", inbox_storage},
        {"inbox_left_alone", inbox_left_alone},
        {"pretty_json", pretty_json},
        {"key_order", key_order},
        {"other_escaping", other_escaping},
        {"nested_wrapper", nested_wrapper},
        {"perch_extras", perch_extras},
        {"stderr_chatter", stderr_chatter},
        {"cache_lost_by_overlap", cache_lost_by_overlap},
        {"empty_document_for_unknown_session", empty_document_for_unknown_session},
        {"markers_with_content", markers_with_content},
        {"inbox_after_spool", inbox_after_spool},
        {"three_inbox_files_at_most", three_inbox_files_at_most},
        {"idle_ready_left_dangling", idle_ready_left_dangling},
        {"has_messages_as_a_link", has_messages_as_a_link},
    };
    return all;
}

std::vector<std::string> variant_names() {
    std::vector<std::string> names;
    for (const Variant& v : variants()) names.push_back(v.name);
    return names;
}

const Variant* find_variant(const std::string& name) {
    for (const Variant& v : variants()) {
        if (v.name == name) return &v;
    }
    return nullptr;
}

}  // namespace fake_kez
