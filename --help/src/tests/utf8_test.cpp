#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

const std::string fffd = "\xEF\xBF\xBD";

std::string times(int n, const std::string& s) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(Utf8, EachMaximalIllFormedSubpartBecomesOneReplacement) {
    struct Row {
        std::string bytes, text;
    };
    const std::vector<Row> rows = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xC0\xAF", times(2, fffd)},          // overlong lead bytes are never valid
        {"\xE0\x80\xAF", times(3, fffd)},      // overlong three-byte form
        {"\xF4\x90\x80\x80", times(4, fffd)},  // above U+10FFFF
        {"\xED\xA0\x80", times(3, fffd)},      // a surrogate
        {"\xE1\x80", fffd},                    // truncated at the end
        {"\xF0\x9F\x98"
         "A",
         fffd + "A"},                  // truncated before ASCII
        {"\x80\xBF", times(2, fffd)},  // lone continuation bytes
        {"\xFF\xFE", times(2, fffd)},
        {"a\xF1\x80\x80\xE1\x80\xC2"
         "b",
         "a" + times(3, fffd) + "b"},
        // The Unicode Standard's own example (Table 3-8).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + times(3, fffd) + "b" + fffd + "c" + times(2, fffd) + "d"},
        {"\xEF\xBF\xBD", fffd},                    // a real U+FFFD passes through
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last code point
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text::decode_utf8_lossy(row.bytes), row.text)
            << testing::PrintToString(row.bytes);
        EXPECT_EQ(text::is_valid_utf8(row.bytes), row.bytes == row.text)
            << testing::PrintToString(row.bytes);
    }
}

TEST(Utf8, EncodingUsesTheShortestFormAndDecodesBack) {
    struct Row {
        char32_t code_point;
        std::string bytes;
    };
    // The first and last code point of each length.
    const std::vector<Row> rows = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Row& row : rows) {
        std::string bytes = "a";
        text::append_utf8(bytes, row.code_point);
        EXPECT_EQ(bytes, "a" + row.bytes) << static_cast<std::uint32_t>(row.code_point);
        const text::CodePoint decoded = text::code_point_at(bytes, 1);
        EXPECT_EQ(decoded.value, row.code_point);
        EXPECT_EQ(decoded.length, row.bytes.size());
    }
}

}  // namespace
