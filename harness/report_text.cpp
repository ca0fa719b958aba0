/*
 * Makes bytes of unknown content fit to show, and cuts long text short. terminal_text and
 * terminal_name share `escaped`, which goes code point by code point and writes control characters
 * as visible escapes; they differ in whether line feeds and tabs pass through.
 */
#include "harness/report_text.hpp"

#include "text/utf8.hpp"

namespace harness {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_escaped(std::string& shown, const char* prefix, unsigned value) {
    shown += prefix;
    shown += hex_digits[(value >> 4) & 0xF];
    shown += hex_digits[value & 0xF];
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string escaped(std::string_view bytes, bool keep_line_breaks) {
    std::string shown;
    shown.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const text::CodePoint c = text::code_point_at(bytes, i);
        // Length 0 means no code point could be read here: one byte is escaped and reading resumes
        // at the next.
        if (c.length == 0) {
            append_escaped(shown, "\\x", static_cast<unsigned char>(bytes[i]));
            ++i;
            continue;
        }
        const char32_t u = c.value;
        // A carriage return is not among the kept ones and shows as \x0d.
        const bool line_break = u == '\n' || u == '\t';
        if ((u < 0x20 && !(keep_line_breaks && line_break)) || u == 0x7F) {
            append_escaped(shown, "\\x", static_cast<unsigned>(u));
        } else if (u >= 0x80 && u <= 0x9F) {
            append_escaped(shown, "\\u00", static_cast<unsigned>(u));
        } else {
            shown.append(bytes, i, c.length);
        }
        i += c.length;
    }
    return shown;
}

}  // namespace

std::string terminal_text(std::string_view bytes) { return escaped(bytes, true); }

std::string terminal_name(std::string_view bytes) { return escaped(bytes, false); }

std::string bounded_text(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    // Back to the start of a sequence, at most three bytes: text that is not UTF-8 is cut anywhere.
    for (int k = 0; k < 3 && cut > 0 && is_continuation_byte(text[cut]); ++k) --cut;
    // With limit 5, "abcdé" (6 bytes) is cut back to 4, leaving out 2; the note comes on top of
    // the limit.
    const std::size_t left_out = text.size() - cut;
    text.resize(cut);
    text.shrink_to_fit();
    return text + "\n... " + std::to_string(left_out) + (left_out == 1 ? " byte" : " bytes") +
           " left out";
}

}  // namespace harness
