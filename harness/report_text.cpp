#include "harness/report_text.hpp"

namespace harness {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";
constexpr char hex_digits[] = "0123456789abcdef";

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Utf8Char decode_utf8_at(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t value = 0, minimum = 0;
    if (lead < 0x80) return {lead, 1};
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F, minimum = 0x80;
    if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F, minimum = 0x800;
    if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07, minimum = 0x10000;
    if (length == 0 || at + length > s.size()) return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return {0, 0};
        value = (value << 6) | (byte(k) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0, 0};
    return {value, length};
}

std::string terminal_text(std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Utf8Char c = decode_utf8_at(bytes, i);
        if (c.length == 0) {
            shown += replacement;
            ++i;
            continue;
        }
        const char32_t u = c.code_point;
        if ((u < 0x20 && u != '\n' && u != '\t') || u == 0x7F) {
            shown += "\\x";
            shown += hex_digits[u >> 4];
            shown += hex_digits[u & 0xF];
        } else if (u >= 0x80 && u <= 0x9F) {
            shown += "\\u00";
            shown += hex_digits[u >> 4];
            shown += hex_digits[u & 0xF];
        } else {
            shown.append(bytes, i, c.length);
        }
        i += c.length;
    }
    return shown;
}

std::string bounded_text(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    // Back to the start of a sequence, at most three bytes: text that is not UTF-8 is cut anywhere.
    for (int k = 0; k < 3 && cut > 0 && is_continuation_byte(text[cut]); ++k) --cut;
    const std::size_t left_out = text.size() - cut;
    text.resize(cut);
    text.shrink_to_fit();
    return text + "\n... " + std::to_string(left_out) + (left_out == 1 ? " byte" : " bytes") +
           " left out";
}

}  // namespace harness
