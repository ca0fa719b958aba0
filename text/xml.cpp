#include "text/xml.hpp"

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

}  // namespace text
