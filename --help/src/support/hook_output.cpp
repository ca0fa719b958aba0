/*
 * Extracts the context string from hook output and examines it as markup. One reader demands a
 * single JSON document; the other repairs raw line breaks and takes documents one by one. The
 * resulting context then goes through a small markup scanner that yields text nodes with their
 * enclosing element names, on which both markup checks rest. Malformed input gives an empty
 * optional or false, not an exception.
 */
#include "support/hook_output.hpp"

#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "text/lines.hpp"
#include "text/xml.hpp"

namespace support {
namespace {

using Json = nlohmann::ordered_json;

// A missing member or one of the wrong type gives nullopt, while an empty string is a real result.
std::optional<std::string> context_of(const Json& document) {
    if (!document.is_object()) return std::nullopt;
    const auto output = document.find("hookSpecificOutput");
    if (output == document.end() || !output->is_object()) return std::nullopt;
    const auto context = output->find("additionalContext");
    if (context == output->end() || !context->is_string()) return std::nullopt;
    return context->get<std::string>();
}

// Raw line feeds and carriage returns inside strings become their escapes; nothing else changes.
std::string with_line_breaks_escaped(std::string_view text) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string && c == '\\' && i + 1 < text.size()) {
            out += c;
            out += text[++i];
            continue;
        }
        if (c == '"') in_string = !in_string;
        if (in_string && c == '\n') {
            out += "\\n";
        } else if (in_string && c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

// A text between tags, decoded, and the names of the elements around it, outermost first.
struct TextNode {
    std::string text;
    std::vector<std::string> within;
};

// The context read as markup: whether every element closes in order, and its text nodes.
struct Markup {
    bool well_formed = true;
    int wrappers = 0;  // kez_messages elements
    std::vector<TextNode> texts;
};

// '<' starts markup when a name, '/', '!' or '?' follows; otherwise it is text.
bool starts_markup(std::string_view context, std::size_t at) {
    if (at + 1 >= context.size()) return false;
    const char next = context[at + 1];
    return next == '/' || next == '!' || next == '?' || next == '_' || next == ':' ||
           (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z');
}

// Where the tag starting at `at` ends ('>' outside quoted attribute values), or npos.
std::size_t tag_end(std::string_view context, std::size_t at) {
    // Holds the quote character that opened the value, so the other kind is plain text: in <a
    // t="it's > 1"> only the last '>' ends the tag.
    char quote = 0;
    for (std::size_t i = at + 1; i < context.size(); ++i) {
        if (quote != 0) {
            if (context[i] == quote) quote = 0;
        } else if (context[i] == '"' || context[i] == '\'') {
            quote = context[i];
        } else if (context[i] == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// Scans once from left to right, keeping the open elements as a stack. It stops at the first
// construct that is unterminated or closes out of order.
Markup read_markup(std::string_view context) {
    Markup markup;
    std::vector<std::string> open;
    // Kept apart so that CDATA is not decoded: &lt;<![CDATA[&lt;]]> becomes the single text
    // "<&lt;".
    std::string text, raw;  // decoded text of the current node; its undecoded run
    const auto end_text = [&] {
        text += text::xml_unescape(raw);
        raw.clear();
        // Copies the stack as it stands, so this must run before a tag changes it.
        if (!text.empty()) markup.texts.push_back({text, open});
        text.clear();
    };
    const auto fail = [&] {
        markup.well_formed = false;
        return markup;
    };
    for (std::size_t at = 0; at < context.size();) {
        if (context[at] != '<' || !starts_markup(context, at)) {
            raw += context[at++];
            continue;
        }
        const std::string_view rest = context.substr(at);
        if (rest.starts_with("<![CDATA[")) {  // text taken as it is
            const std::size_t end = context.find("]]>", at);
            if (end == std::string_view::npos) return fail();
            text += text::xml_unescape(raw);
            raw.clear();
            // Skips the nine characters of the opener: for <![CDATA[hi]]> at 0, end is 11 and 11 -
            // 0 - 9 leaves 2. The node is not ended, so text on both sides joins it.
            text += context.substr(at + 9, end - at - 9);
            at = end + 3;
            continue;
        }
        const std::string_view closer = rest.starts_with("<!--") ? "-->"
                                        : rest.starts_with("<?") ? "?>"
                                                                 : "";
        // The current text node goes on across these: a<!-- x -->b yields "ab".
        if (!closer.empty()) {  // a comment or processing instruction: neither text nor element
            const std::size_t end = context.find(closer, at);
            if (end == std::string_view::npos) return fail();
            at = end + closer.size();
            continue;
        }
        const std::size_t end = tag_end(context, at);
        if (end == std::string_view::npos) return fail();
        end_text();
        const bool closing = context[at + 1] == '/';
        const bool empty_element = context[end - 1] == '/';
        std::string_view inside =
            context.substr(at + (closing ? 2 : 1), end - at - (closing ? 2 : 1));
        // The name ends at white space or a slash, so <m id="1"> and <m/> both give "m".
        const std::string name(inside.substr(0, inside.find_first_of(" \t\r\n/")));
        if (closing) {
            // Elements must close innermost first: <a><b></a> fails here because "b" is still on
            // top.
            if (open.empty() || open.back() != name) return fail();
            open.pop_back();
        } else {
            // Counted at any depth, and also when the element is empty, so a nested wrapper raises
            // the count too.
            if (name == "kez_messages") ++markup.wrappers;
            if (!empty_element) open.push_back(name);
        }
        at = end + 1;
    }
    // Text after the last tag has no tag to end it.
    end_text();
    if (!open.empty()) return fail();
    return markup;
}

}  // namespace

bool is_one_json_document(std::string_view bytes) {
    return !Json::parse(bytes, nullptr, /*allow_exceptions=*/false).is_discarded();
}

std::optional<std::string> context_read_strictly(std::string_view output) {
    // A failed parse gives a discarded value, which is not an object and so ends as nullopt.
    return context_of(Json::parse(output, nullptr, /*allow_exceptions=*/false));
}

std::optional<std::string> context_read_leniently(std::string_view output) {
    const std::size_t first = output.find('{');
    if (first == std::string_view::npos) return std::nullopt;
    std::istringstream documents(with_line_breaks_escaped(output.substr(first)));
    std::optional<std::string> joined;
    // Skipping white space first lets trailing blanks end the loop instead of being parsed as a
    // broken document.
    while (documents >> std::ws && documents.peek() != std::char_traits<char>::eof()) {
        Json document;
        try {
            documents >> document;
        } catch (const Json::exception&) {
            // Contexts gathered before the broken document are kept.
            break;
        }
        if (const std::optional<std::string> context = context_of(document)) {
            // Contexts "a" and "b" give "a\nb"; documents without a context add nothing, not even
            // a line feed.
            joined = joined ? *joined + "\n" + *context : *context;
        }
    }
    return joined;
}

std::optional<std::vector<std::string>> element_texts(std::string_view context) {
    const Markup markup = read_markup(context);
    if (!markup.well_formed) return std::nullopt;
    std::vector<std::string> texts;
    for (const TextNode& node : markup.texts) {
        // Text outside every element is dropped, but white space between nested tags counts: <a>
        // <b>x</b></a> gives " " and "x".
        if (!node.within.empty()) texts.push_back(node.text);
    }
    if (texts.empty()) return std::nullopt;
    return texts;
}

bool body_sits_in_one_message(std::string_view context, std::string_view body) {
    const Markup markup = read_markup(context);
    if (!markup.well_formed || markup.wrappers != 1) return false;
    for (const TextNode& node : markup.texts) {
        // Any depth below the wrapper: a message may hold its sender, time and text as elements.
        if (node.within.size() >= 2 && node.within[0] == "kez_messages" &&
            text::contains(node.text, body)) {
            return true;
        }
    }
    return false;
}

}  // namespace support
