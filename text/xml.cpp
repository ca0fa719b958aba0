/*
 * Turns text into XML-safe text and back. xml_escape decodes its input one code point at a time,
 * so it can replace what XML does not allow, while markup_escape works byte by byte, replaces only
 * the five markup characters and passes other bytes through unchanged. xml_unescape copies plain
 * stretches whole and has referenced_character judge what stands between '&' and ';'; anything
 * that is not a reference stays as written.
 */
#include "text/xml.hpp"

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
    // At least one character must follow '#', since name[1] is read next.
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    std::uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    // The whole of digits must be used up, so "#12z" is refused although from_chars reads 12 from
    // it. A number too big for 32 bits comes back as an error. "#x41" gives 0x41, 'A'.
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
            // A length of 0 means nothing could be decoded here; stepping one byte keeps the loop
            // moving and tries again at the next byte. A decoded but forbidden character, such as
            // U+0001, is skipped whole.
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

std::string markup_escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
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
                escaped += c;
        }
    }
    return escaped;
}

std::string xml_unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t kept_from = 0;  // the text since the last reference, copied at once
    // The first ';' after the '&' looked at: found once for every '&' before it, so that a text of
    // many '&' and no ';' is not searched to its end for each.
    std::size_t semicolon = 0;
    for (std::size_t amp = text.find('&'); amp != std::string_view::npos;
         amp = text.find('&', amp + 1)) {
        // In "&x &lt;" the '&' at 0 finds the ';' at 6, but "x &lt" is no reference. The '&' at 3
        // uses the same ';' and yields '<', after "&x " is copied.
        if (semicolon <= amp) semicolon = text.find(';', amp + 1);
        if (semicolon == std::string_view::npos) break;
        if (const auto c = referenced_character(text.substr(amp + 1, semicolon - amp - 1))) {
            out.append(text.substr(kept_from, amp - kept_from));
            append_utf8(out, *c);
            kept_from = semicolon + 1;
            // Resuming after the ';' means a result is not read again: "&amp;lt;" becomes "&lt;",
            // not "<".
            amp = semicolon;
        }
    }
    return out.append(text.substr(kept_from));
}

}  // namespace text
