#include "support/hook_output.hpp"

#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "text/lines.hpp"
#include "text/xml.hpp"

namespace support {
namespace {

// The most the suite reads of one JSON document kez wrote: deeper nesting or more values make it
// a document the suite does not read, as a document that is not JSON. The document is read as
// events (nlohmann's SAX interface), never built as a tree, so reading takes time and memory in
// proportion to its size within these bounds, and no nesting can exhaust the stack.
constexpr std::size_t json_depth_limit = 64;
constexpr std::size_t json_value_limit = 100000;

// Reads one document for hookSpecificOutput.additionalContext. A member named twice counts with
// its last value, as a JSON object read into a map would keep it.
class ContextFinder {
  public:
    using Json = nlohmann::json;

    std::optional<std::string> context;

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(Json::number_integer_t) { return scalar(); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(); }
    bool binary(Json::binary_t&) { return scalar(); }
    bool string(Json::string_t& value) {
        if (!value_starts()) return false;
        if (at_context()) context = std::move(value);
        return true;
    }
    bool start_object(std::size_t) {
        if (!value_starts()) return false;
        if (depth_ == 0) top_is_object_ = true;
        if (depth_ == 1 && key_is_output_) in_output_ = true;
        return ++depth_ <= json_depth_limit;
    }
    bool key(Json::string_t& name) {
        if (depth_ == 1) key_is_output_ = name == "hookSpecificOutput";
        if (depth_ == 2) key_is_context_ = name == "additionalContext";
        return true;
    }
    bool end_object() {
        if (--depth_ == 1) in_output_ = false;
        return true;
    }
    bool start_array(std::size_t) {
        if (!value_starts()) return false;
        return ++depth_ <= json_depth_limit;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    bool scalar() { return value_starts(); }
    bool at_context() const { return depth_ == 2 && in_output_ && key_is_context_; }
    // Every value, before it is read: a later value of the same member replaces an earlier one.
    bool value_starts() {
        if (depth_ == 1 && top_is_object_ && key_is_output_) {
            context.reset();
            in_output_ = false;
        }
        if (at_context()) context.reset();
        return ++values_ <= json_value_limit;
    }

    std::size_t depth_ = 0;
    std::size_t values_ = 0;
    bool top_is_object_ = false;
    bool key_is_output_ = false;   // the member being read at depth 1 is hookSpecificOutput
    bool in_output_ = false;       // inside hookSpecificOutput's object
    bool key_is_context_ = false;  // the member being read at depth 2 is additionalContext
};

// The whole of `bytes` one document within the bounds; its context, if it has one.
struct ReadDocument {
    bool readable = false;
    std::optional<std::string> context;
};

ReadDocument read_document(std::string_view bytes) {
    ContextFinder finder;
    const bool readable = nlohmann::json::sax_parse(bytes, &finder);
    return {readable, readable ? std::move(finder.context) : std::nullopt};
}

// Raw line feeds and carriage returns inside strings become their escapes; nothing else changes.
std::string with_line_breaks_escaped(std::string_view text) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The backslash and the character after it are copied as a pair, so the quote in \" does
        // not end the string.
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

// A text between tags, decoded, and where it sits: how many elements are open around it, and
// whether the outermost of them is a kez_messages element. Only that much, so that deep nesting
// costs memory in proportion to the markup, not to its depth times its texts.
struct TextNode {
    std::string text;
    std::size_t depth = 0;
    bool in_wrapper = false;
};

// The context read as markup: whether every element closes in order, and its text nodes.
struct Markup {
    bool well_formed = true;
    int wrappers = 0;  // kez_messages elements
    std::vector<TextNode> texts;
};

// '<' starts markup when a name, '/', '!' or '?' follows; otherwise it is text.
bool starts_markup(std::string_view context, std::size_t at) {
    // A '<' followed by a space or by nothing is text, so "a < b" holds no tag.
    if (at + 1 >= context.size()) return false;
    const char next = context[at + 1];
    return next == '/' || next == '!' || next == '?' || next == '_' || next == ':' ||
           (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z');
}

// Where the tag starting at `at` ends ('>' outside quoted attribute values), or npos.
std::size_t tag_end(std::string_view context, std::size_t at) {
    // The quote character that opened the value, or 0 outside one. In <a title="x>y"> the tag ends
    // at index 14, not at the '>' at index 11.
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

Markup read_markup(std::string_view context) {
    Markup markup;
    std::vector<std::string> open;
    std::string text, raw;  // decoded text of the current node; its undecoded run
    const auto end_text = [&] {
        text += text::xml_unescape(raw);
        raw.clear();
        if (!text.empty()) {
            markup.texts.push_back({text, open.size(), !open.empty() && open[0] == "kez_messages"});
        }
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
            text += context.substr(at + 9, end - at - 9);
            at = end + 3;
            continue;
        }
        const std::string_view closer = rest.starts_with("<!--") ? "-->"
                                        : rest.starts_with("<?") ? "?>"
                                                                 : "";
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
        const std::string name(inside.substr(0, inside.find_first_of(" \t\r\n/")));
        if (closing) {
            if (open.empty() || open.back() != name) return fail();
            open.pop_back();
        } else {
            if (name == "kez_messages") ++markup.wrappers;
            if (!empty_element) open.push_back(name);
        }
        at = end + 1;
    }
    end_text();
    if (!open.empty()) return fail();
    return markup;
}

}  // namespace

bool is_one_json_document(std::string_view bytes) { return read_document(bytes).readable; }

std::optional<std::string> context_read_strictly(std::string_view output) {
    return read_document(output).context;
}

std::optional<std::string> context_read_leniently(std::string_view output) {
    const std::size_t first = output.find('{');
    if (first == std::string_view::npos) return std::nullopt;
    std::istringstream documents(with_line_breaks_escaped(output.substr(first)));
    std::optional<std::string> joined;
    while (documents >> std::ws && documents.peek() != std::char_traits<char>::eof()) {
        // Not strict: the read stops where the document ends, and the next one follows there.
        ContextFinder finder;
        if (!nlohmann::json::sax_parse(documents, &finder, nlohmann::json::input_format_t::json,
                                       /*strict=*/false)) {
            break;
        }
        if (!finder.context) continue;
        if (joined) {
            *joined += '\n';
            *joined += *finder.context;
        } else {
            joined = std::move(finder.context);
        }
    }
    return joined;
}

std::optional<std::vector<std::string>> element_texts(std::string_view context) {
    const Markup markup = read_markup(context);
    if (!markup.well_formed) return std::nullopt;
    std::vector<std::string> texts;
    for (const TextNode& node : markup.texts) {
        if (node.depth > 0) texts.push_back(node.text);
    }
    if (texts.empty()) return std::nullopt;
    return texts;
}

bool body_sits_in_one_message(std::string_view context, std::string_view body) {
    const Markup markup = read_markup(context);
    if (!markup.well_formed || markup.wrappers != 1) return false;
    for (const TextNode& node : markup.texts) {
        // Any depth below the wrapper: a message may hold its sender, time and text as elements.
        if (node.depth >= 2 && node.in_wrapper && text::contains(node.text, body)) {
            return true;
        }
    }
    return false;
}

}  // namespace support
