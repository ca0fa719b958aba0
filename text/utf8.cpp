/*
 * Checks, decodes and encodes UTF-8 held as raw bytes. Bytes below 0x80 are taken as they are; at
 * any other byte the readers share one check that measures the sequence starting there. They
 * differ in what they do when it fails: put U+FFFD in its place, return a zero length, or answer
 * false. The encoder stands apart from that check, and no state is kept between calls.
 */
#include "text/utf8.hpp"

namespace text {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct LeadByte {
    int length;  // 0: never starts a well-formed sequence
    // Inclusive bounds for the second byte only; later bytes range over 0x80 to 0xBF.
    unsigned char second_low, second_high;
};

// The well-formed sequences table: the lead byte fixes the length and narrows the second byte so
// that overlong forms, surrogates and values above U+10FFFF are ill-formed from the second byte.
LeadByte classify(unsigned char b) {
    // 0xC0 and 0xC1 are left out, as they could only spell values below 0x80; they end at length
    // 0, like stray continuation bytes and 0xF5 upwards.
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b >= 0xE1 && b <= 0xEC) return {3, 0x80, 0xBF};
    // A second byte of 0xA0 or more would give a surrogate: ED A0 80 would be U+D800.
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xEE && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Length of the well-formed sequence at `i`, or 0 when it is ill-formed; then `*subpart` is the
// length of the maximal ill-formed subpart to replace.
std::size_t well_formed_length(std::string_view s, std::size_t i, std::size_t* subpart) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const LeadByte lead = classify(at(i));
    *subpart = 1;
    if (lead.length == 0) return 0;
    // The subpart stays 1 here, so the byte that did not fit is looked at again as a possible
    // start.
    if (i + 1 >= s.size() || at(i + 1) < lead.second_low || at(i + 1) > lead.second_high) return 0;
    std::size_t k = 2;
    for (; k < static_cast<std::size_t>(lead.length); ++k) {
        // In E2 82 41 the third byte fails at k = 2, so two bytes become one replacement and the
        // 'A' survives.
        if (i + k >= s.size() || at(i + k) < 0x80 || at(i + k) > 0xBF) {
            *subpart = k;
            return 0;
        }
    }
    return k;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t kept_from = 0;  // the well-formed run since the last replacement, copied at once
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t subpart = 0;
        const std::size_t n = well_formed_length(bytes, i, &subpart);
        if (n > 0) {
            i += n;
            continue;
        }
        // Flushes the good run before the bad bytes, then skips them so they are never copied.
        text.append(bytes.substr(kept_from, i - kept_from)).append(replacement);
        i += subpart;
        kept_from = i;
    }
    // Input without errors is copied whole here, in one append.
    return text.append(bytes.substr(kept_from));
}

// `at` must lie inside `bytes`. A length of 0 marks an ill-formed sequence, which tells it from a
// NUL byte, value 0 with length 1.
CodePoint code_point_at(std::string_view bytes, std::size_t at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < 0x80) return {byte, 1};
    std::size_t subpart = 0;
    const std::size_t n = well_formed_length(bytes, at, &subpart);
    if (n == 0) return {0, 0};
    // Drops the lead byte's length bits. For C3 A9: 0xC3 & 0x1F is 3, then 3 << 6 | 0x29 is 0xE9.
    char32_t value = byte & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        value = (value << 6) | (static_cast<unsigned char>(bytes[at + k]) & 0x3F);
    }
    return {value, n};
}

// The value is not checked, so callers must pass a valid code point that is no surrogate.
void append_utf8(std::string& out, char32_t code_point) {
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

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t subpart = 0;
        const std::size_t n = well_formed_length(bytes, i, &subpart);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace text
