/*
 * Builds the JSON document that carries waiting messages and alters such documents in chosen ways.
 * Message text is escaped for markup first and for JSON second, and the search for a body repeats
 * that order so both agree byte for byte. Changes to the context go through the parsed document,
 * while the raw line feed and double encoding helpers work on plain bytes.
 */
#include "hook_output.hpp"

#include <utility>

#include "text/xml.hpp"

namespace fake_kez {
namespace {

std::string json_text(const nlohmann::ordered_json& value) { return value.dump(-1, ' ', false); }

}  // namespace

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so doubling a quote (' to '') ends. `from` must
    // not be empty, since an empty string is found at every position.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string xml_unescaped(std::string text) {
    // &amp; comes last: "&amp;lt;" must become "&lt;", not "<".
    for (const auto& [entity, character] : {std::pair{"&lt;", "<"},
                                            {"&gt;", ">"},
                                            {"&quot;", "\""},
                                            {"&apos;", "'"},
                                            {"&amp;", "&"}}) {
        text = replace_all(text, entity, character);
    }
    return text;
}

std::string hook_output(const std::vector<SpoolMessage>& messages) {
    std::string context = "<kez_messages>\n";
    for (const SpoolMessage& m : messages) {
        context += "<message from=\"" + text::markup_escape(m.from) + "\">" +
                   text::markup_escape(m.body) + "</message>\n";
    }
    nlohmann::ordered_json output;
    output["hookSpecificOutput"]["hookEventName"] = "PreToolUse";
    output["hookSpecificOutput"]["additionalContext"] = context + "</kez_messages>";
    return json_text(output) + "\n";
}

bool output_holds(const std::string& out, const SpoolMessage& m) {
    const std::string body = json_text(text::markup_escape(m.body));
    // Drops the quotes that dump puts around a string, as the body sits inside a longer one.
    return out.find(body.substr(1, body.size() - 2)) != std::string::npos;
}

void change_hook_output(Outcome& o, const std::function<void(nlohmann::ordered_json&)>& change) {
    // Without exceptions, unparsable text gives a discarded value, which is no object.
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

void reverse_messages(std::string& context) {
    const std::string open = "<message ", close = "</message>\n";
    const std::size_t first = context.find(open);
    const std::size_t last = context.rfind(close);
    if (first == std::string::npos || last == std::string::npos) return;
    // Just past the last closing tag, so the wrapper's own tags stay in place.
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

std::string with_raw_line_feeds(const std::string& json) {
    std::string out;
    for (std::size_t i = 0; i < json.size(); ++i) {
        // Escapes are consumed in pairs, so an escaped backslash followed by the letter n is not
        // taken for a line feed.
        if (json[i] == '\\' && i + 1 < json.size()) {
            out += json[i + 1] == 'n' ? std::string("\n") : json.substr(i, 2);
            ++i;
        } else {
            out += json[i];
        }
    }
    return out;
}

std::string encoded_twice(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // C3 A9 becomes C3 83 C2 A9: each byte from 0x80 up yields two.
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

}  // namespace fake_kez
