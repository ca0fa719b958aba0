#include <chrono>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "layout.hpp"
#include "session_lookup.hpp"
#include "spool.hpp"

namespace kez {
namespace {

using Json = nlohmann::ordered_json;

std::string read_all(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string xml_escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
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

// Senders and bodies are escaped, so no message can close the wrapper or pose as another message.
std::string wrapped_messages(const std::vector<SpoolMessage>& messages) {
    std::string text = "<kez_messages>\n";
    for (const SpoolMessage& m : messages) {
        text +=
            "<message from=\"" + xml_escaped(m.from) + "\">" + xml_escaped(m.body) + "</message>\n";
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

void drain_spool(const Agent& agent, const std::string& event_name, const Streams& io) {
    const std::filesystem::path spool_path = agent.perch / spool_file;
    std::error_code ec;
    bool handed_over = true;
    if (std::filesystem::exists(spool_path, ec)) {
        // The assistant waits for its hook: a spool busy for longer keeps its messages for the
        // next hook-check rather than holding the assistant up.
        Spool spool(spool_path, /*create=*/false, std::chrono::seconds(2));
        spool.drain(unix_seconds(), [&](const std::vector<SpoolMessage>& messages) {
            Json output;
            output["hookSpecificOutput"]["hookEventName"] = event_name;
            output["hookSpecificOutput"]["additionalContext"] = wrapped_messages(messages);
            io.out << output.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
            io.out.flush();
            handed_over = static_cast<bool>(io.out);
            return handed_over;
        });
    }
    // Messages that could not be handed over are still pending, so they still wait for the agent.
    if (!handed_over) {
        io.err << "kez: hook-check: could not write the messages; they stay pending\n";
        return;
    }
    if (!remove_marker(agent.perch / has_messages_marker)) {
        io.err << "kez: could not remove " << has_messages_marker << '\n';
    }
}

}  // namespace

int hook_check(const Streams& io) {
    try {
        const std::string document = read_all(io.in);
        const std::optional<Agent> agent = agent_for_hook(document, io);
        if (!agent) return 0;
        // The assistant is about to act: the agent is busy again.
        if (!remove_marker(agent->perch / idle_ready_marker)) {
            io.err << "kez: could not remove " << idle_ready_marker << '\n';
        }
        drain_spool(*agent, hook_event_name(document), io);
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
