/*
 * Trims Unicode white space from both ends of a UTF-8 text without copying it. Two helpers measure
 * one white-space character at the front or back, and trim_white_space cuts that many bytes until
 * they return 0.
 */
#include "support/white_space.hpp"

#include <cstddef>

namespace support {
namespace {

// Code points with the Unicode White_Space property, as UTF-8.
constexpr std::string_view white_space[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",      // U+0085
    "\xC2\xA0",      // U+00A0
    "\xE1\x9A\x80",  // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000-200A
    "\xE2\x80\xA8", "\xE2\x80\xA9",  // U+2028, U+2029
    "\xE2\x80\xAF",                  // U+202F
    "\xE2\x81\x9F",                  // U+205F
    "\xE3\x80\x80",                  // U+3000
};

std::size_t white_space_prefix(std::string_view text) {
    for (const std::string_view ws : white_space) {
        if (text.starts_with(ws)) return ws.size();
    }
    return 0;
}

// No table entry is the tail of another, so the order of the table does not matter.
std::size_t white_space_suffix(std::string_view text) {
    for (const std::string_view ws : white_space) {
        if (text.ends_with(ws)) return ws.size();
    }
    return 0;
}

}  // namespace

// The result points into the caller's bytes and must not outlive them. For "\xC2\xA0 a" the first
// loop cuts 2 bytes, then 1.
std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t n = white_space_prefix(text)) text.remove_prefix(n);
    while (const std::size_t n = white_space_suffix(text)) text.remove_suffix(n);
    return text;
}

}  // namespace support
