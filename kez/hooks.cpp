#include <chrono>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "commands.hpp"
#include "inbox.hpp"
#include "layout.hpp"
#include "session_lookup.hpp"
#include "spool.hpp"
#include "text/xml.hpp"

namespace kez {
namespace {

using Json = nlohmann::ordered_json;

std::string read_all(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Senders and bodies are escaped, so no message can close the wrapper or pose as another message.
std::string wrapped_messages(const std::vector<SpoolMessage>& messages) {
    std::string text = "<kez_messages>\n";
    for (const SpoolMessage& m : messages) {
        text += "<message from=\"" + text::markup_escape(m.from) + "\">" +
                text::markup_escape(m.body) + "</message>\n";
    }
    return text + "</kez_messages>";
}

std::string hook_event_name(const std::string& document) {
    const Json parsed = Json::parse(document, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
        const auto found = parsed.find("hook_event_name");
        if (found != parsed.end() && found->is_string()) return found->get<std::string>();
    }
    return "PreToolUse";
}

std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Agent {
    std::filesystem::path perch;
};

std::optional<Agent> agent_for_hook(const std::string& document, const Streams& io) {
    const std::optional<std::filesystem::path> root = data_root();
    if (!root) {
        io.err << "kez: neither ZMT_HOME nor HOME is set\n";
        return std::nullopt;
    }
    const std::optional<std::string> session = session_id_for_hook(document);
    if (!session) {
        io.err << "kez: no session id in the hook input or KEZ_SESSION_ID\n";
        return std::nullopt;
    }
    const std::optional<std::string> agent = find_agent(*root, *session);
    if (!agent) {
        io.err << "kez: no agent is registered for session " << *session << '\n';
        return std::nullopt;
    }
    return Agent{*root / *agent};
}

// Whether something for the agent came after a hand-over: a pending row, or (when hook-check hands
// the inbox over) a message file. A spool too busy to tell has nothing new as far as it knows.
bool arrived_meanwhile(const Agent& agent, const Options& options) {
    if (options.hand_over_inbox && has_message_files(agent.perch)) return true;
    const std::filesystem::path spool_path = agent.perch / spool_file;
    std::error_code ec;
    if (!std::filesystem::exists(spool_path, ec)) return false;
    try {
        Spool spool(spool_path, /*create=*/false, std::chrono::seconds(2));
        return spool.has_pending(unix_seconds());
    } catch (const SpoolError&) {
        return false;
    }
}

// Hands over what waits in the spool and, when asked, the inbox's message files, in one document.
void hand_over(const Agent& agent, const std::string& event_name, const Options& options,
               const Streams& io) {
    std::optional<InboxClaim> inbox;
    if (options.hand_over_inbox) inbox.emplace(agent.perch, options.inbox_files_at_most);
    const std::vector<SpoolMessage> from_inbox =
        inbox ? inbox->messages() : std::vector<SpoolMessage>{};
    bool handed_over = true, written = false;
    const auto write = [&](std::vector<SpoolMessage> messages) {
        messages.insert(messages.end(), from_inbox.begin(), from_inbox.end());
        Json output;
        output["hookSpecificOutput"]["hookEventName"] = event_name;
        output["hookSpecificOutput"]["additionalContext"] = wrapped_messages(messages);
        io.out << output.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
        io.out.flush();
        handed_over = written = static_cast<bool>(io.out);
        // Out is out: whatever happens to the spool next, these files must not come again.
        if (written && inbox) inbox->handed_over();
        return handed_over;
    };
    const std::filesystem::path spool_path = agent.perch / spool_file;
    std::error_code ec;
    if (std::filesystem::exists(spool_path, ec)) {
        // The assistant waits for its hook: a spool busy for longer keeps its messages for the
        // next hook-check rather than holding the assistant up.
        Spool spool(spool_path, /*create=*/false, std::chrono::seconds(2));
        spool.drain(unix_seconds(), write);
    }
    if (!written && handed_over && !from_inbox.empty()) write({});
    // Messages that could not be handed over are still pending, so they still wait for the agent
    // (and the inbox's files are put back as the claim ends).
    if (!handed_over) {
        io.err << "kez: hook-check: could not write the messages; they stay pending\n";
        return;
    }
    if (!remove_marker(agent.perch / has_messages_marker)) {
        io.err << "kez: could not remove " << has_messages_marker << '\n';
        return;
    }
    // A deliver that stored its text after the drain and set the marker before it was removed
    // would leave its text waiting unannounced: what arrived meanwhile gets the marker again.
    if (arrived_meanwhile(agent, options) && !touch(agent.perch / has_messages_marker)) {
        io.err << "kez: could not create " << has_messages_marker << '\n';
    }
}

}  // namespace

int hook_check(const Streams& io, const Options& options) {
    try {
        const std::string document = read_all(io.in);
        const std::optional<Agent> agent = agent_for_hook(document, io);
        if (!agent) return 0;
        // The assistant is about to act: the agent is busy again.
        if (!remove_marker(agent->perch / idle_ready_marker)) {
            io.err << "kez: could not remove " << idle_ready_marker << '\n';
        }
        hand_over(*agent, hook_event_name(document), options, io);
    } catch (const std::exception& e) {
        io.err << "kez: hook-check: " << e.what() << '\n';
    }
    return 0;
}

int hook_idle(const Streams& io) {
    try {
        const std::optional<Agent> agent = agent_for_hook(read_all(io.in), io);
        if (!agent) return 0;
        if (!touch(agent->perch / idle_ready_marker)) {
            io.err << "kez: could not create " << idle_ready_marker << '\n';
        }
    } catch (const std::exception& e) {
        io.err << "kez: hook-idle: " << e.what() << '\n';
    }
    return 0;
}

}  // namespace kez
