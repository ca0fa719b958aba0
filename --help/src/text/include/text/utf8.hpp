// Decoding bytes as UTF-8, and encoding code points as it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Replaces each maximal ill-formed subpart with one U+FFFD, the Unicode Standard's recommended
// practice, so one broken byte never swallows the valid text after it.
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The code point of the well-formed sequence at `at` and its length; length 0 when the bytes there
// are not one (overlong forms, surrogates and values above U+10FFFF included).
struct CodePoint {
    char32_t value;
    std::size_t length;
};
CodePoint code_point_at(std::string_view bytes, std::size_t at);

// Appends the UTF-8 encoding of a code point up to U+10FFFF.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace text
