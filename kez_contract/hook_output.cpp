/*
 * Judges hook output as JSON, takes the context string out of it, and decodes character references
 * in such text. The strict reader parses the output as it stands, while the lenient one first cuts
 * it to its outermost braces and repairs raw line breaks; both then share one lookup. Parsing is
 * told not to throw: bad input gives a discarded value, which is no object and so ends as nullopt.
 */
#include "kez_contract/hook_output.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

namespace kez_contract {
namespace {

using Json = nlohmann::ordered_json;

// Each level's type is checked before it is used, so a missing key or a value of another type
// gives nullopt, while an empty string still counts as a context.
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

// Writes one to four bytes, six bits in each continuation byte. For example 0xE9 gives 0xC0 | 3
// and 0x80 | 0x29, the bytes C3 A9.
void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// The character a reference between '&' and ';' stands for, if it is one.
std::optional<std::uint32_t> referenced_character(std::string_view name) {
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "amp") return '&';
    if (name == "quot") return '"';
    if (name == "apos") return '\'';
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    // "#x41" and "#65" both give 65.
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    std::uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    // The whole of the digits must be used and fit: "#x" has none, "#65a" stops early, and a
    // number too large for 32 bits sets the error.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value > 0x10FFFF) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// The parser must reach the end of the text, so empty output and two documents in a row both fail;
// any JSON value passes, not just an object.
bool is_one_json_document(std::string_view text) {
    return !Json::parse(text, nullptr, /*allow_exceptions=*/false).is_discarded();
}

std::optional<std::string> context_read_strictly(std::string_view output) {
    return context_of(Json::parse(output, nullptr, /*allow_exceptions=*/false));
}

std::optional<std::string> context_read_leniently(std::string_view output) {
    const std::size_t first = output.find('{');
    const std::size_t last = output.rfind('}');
    // Text around the braces is ignored, but a last '}' that comes before the first '{' encloses
    // nothing.
    if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
        return std::nullopt;
    }
    const std::string document = with_line_breaks_escaped(output.substr(first, last - first + 1));
    return context_of(Json::parse(document, nullptr, /*allow_exceptions=*/false));
}

std::string xml_unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            const std::size_t semicolon = text.find(';', i + 1);
            if (semicolon != std::string_view::npos) {
                // In "a & b &lt;" the first '&' pairs with the only semicolon, names no character
                // and is copied alone; the scan goes on right after it and still decodes "&lt;".
                if (const auto c = referenced_character(text.substr(i + 1, semicolon - i - 1))) {
                    append_utf8(out, *c);
                    // Skipping past the semicolon keeps this a single pass: "&amp;lt;" becomes
                    // "&lt;", not '<'.
                    i = semicolon;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace kez_contract
