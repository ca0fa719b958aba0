#include "text/xml.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "text/utf8.hpp"

namespace text {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// XML 1.0's Char production.
bool xml_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The character a reference between '&' and ';' stands for, if it is one.
std::optional<char32_t> referenced_character(std::string_view name) {
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "amp") return '&';
    if (name == "quot") return '"';
    if (name == "apos") return '\'';
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    std::uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value > 0x10FFFF) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string xml_escape(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const CodePoint c = code_point_at(text, i);
        if (c.length == 0 || !xml_char(c.value)) {
            escaped += replacement;
            i += c.length == 0 ? 1 : c.length;
            continue;
        }
        switch (c.value) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            default:
                escaped.append(text, i, c.length);
        }
        i += c.length;
    }
    return escaped;
}

std::string xml_unescape(std::string_view text) {
    // The longest reference looked for, '&' to ';': "&#x10FFFF;" with leading zeros to spare. A
    // search to the end of the text for each '&' would make a text of ampersands quadratic.
    constexpr std::size_t longest_reference = 32;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            const std::size_t semicolon =
                text.substr(0, std::min(text.size(), i + longest_reference)).find(';', i + 1);
            if (semicolon != std::string_view::npos) {
                if (const auto c = referenced_character(text.substr(i + 1, semicolon - i - 1))) {
                    append_utf8(out, *c);
                    i = semicolon;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace text
