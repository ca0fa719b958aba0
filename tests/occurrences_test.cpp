/*
 * Holds text::find_each, which looks for many parts in one text, to the results of a plain search
 * for each part alone. one_by_one builds the reference from count_occurrences and find, and
 * expect_as_one_by_one compares the two answers index by index. One test feeds that helper chosen
 * texts, the other random ones. No counts are written down, so the reference is only as right as
 * count_occurrences.
 */
#include "text/occurrences.hpp"

#include <gtest/gtest.h>

#include <random>

#include "text/lines.hpp"

namespace {

// What searching for each part on its own finds: the count, and where the first occurrence is.
text::Occurrences one_by_one(std::string_view text, const std::string& part) {
    // An empty part counts as not found, which is decided before either search sees it.
    if (part.empty()) return {};
    const std::size_t count = text::count_occurrences(text, part);
    // Without an occurrence the position is 0 rather than npos.
    return {count, count > 0 ? text.find(part) : 0};
}

void expect_as_one_by_one(std::string_view text, const std::vector<std::string>& parts) {
    const std::vector<text::Occurrences> found = text::find_each(text, parts);
    // Stops this helper if the sizes differ, as the loop indexes found by the positions in parts.
    ASSERT_EQ(found.size(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const text::Occurrences expected = one_by_one(text, parts[i]);
        // Some parts are over 10000 bytes long, so the message shows at most 40 of them.
        EXPECT_EQ(found[i].count, expected.count) << "part " << i << ": " << parts[i].substr(0, 40);
        // With a count of 0 the position means nothing and is not compared.
        if (expected.count > 0) {
            EXPECT_EQ(found[i].first_at, expected.first_at) << "part " << i;
        }
    }
}

TEST(FindEach, CountsEachPartAsASearchOfItsOwnWould) {
    const std::string run(5000, 'x');
    struct Row {
        const char* what;
        std::string text;
        std::vector<std::string> parts;
    };
    // In the seven-letter text "aa" counts 3 times, "aaa" twice and the eight-letter part not at
    // all. The part of 4500 x counts twice, first at 4001, just past the dot. Strings with zero
    // bytes are given their length, since a plain literal would end at the first one.
    const std::vector<Row> rows = {
        {"absent, present, at both ends",
         "abcdefghij<m>klmnop</m>qrstuvwxyz",
         {"abcdefghij", "<m>klmnop</m>", "qrstuvwxyz", "nothere!!", "klm"}},
        {"overlapping occurrences count once each, greedily from the left",
         "aaaaaaa",
         {"aa", "aaa", "aaaaaaaa", "a"}},
        {"a part longer than the text, and an empty part", "short", {"short and more", ""}},
        {"parts shorter than an anchor, of every size",
         "a<b>&amp;\"q\"\n\r\n  z",
         {"a", "<b>", "&amp;", "\"q\"", "\r\n", "  z", "b>&a", "zz"}},
        {"long runs of one byte, the part's own bytes only at one end",
         run + "msg1." + run + "|" + run + "msg2." + run,
         {run + "msg1." + run, run + "msg2.", "msg2." + run, run + "msg3.", run + run}},
        {"a part that is one long run, in runs shorter and longer than it",
         std::string(4000, 'x') + "." + std::string(9000, 'x'),
         {std::string(4500, 'x')}},
        {"the most varied window shared by parts that differ elsewhere",
         "1234567890-aaaa 1234567890-bbbb 1234567890-aaaa",
         {"1234567890-aaaa", "1234567890-bbbb", "1234567890-cccc"}},
        {"bytes beyond ASCII and zero bytes",
         std::string("\xc3\xa9\0\xf0\x9f\x98\x80\0x", 9),
         {std::string("\0\xf0\x9f", 3), std::string("\x98\x80\0x", 4), "\xc3\xa9"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        expect_as_one_by_one(row.text, row.parts);
    }
}

// Texts and parts drawn from a small alphabet, where parts recur and overlap often.
TEST(FindEach, AgreesWithSearchingOneByOneOnRandomTexts) {
    // A fixed seed repeats the same draws on each run with the same standard library, so a failing
    // round can be run again.
    std::mt19937 random(20270104);
    // Half of the letters are x, which makes runs of it frequent.
    const std::string alphabet = "xxxxab<>";
    // The length is from 0 to most, both included, so empty texts and parts can come up too.
    const auto draw = [&](std::size_t most) {
        std::string s(std::uniform_int_distribution<std::size_t>(0, most)(random), ' ');
        for (char& c : s) c = alphabet[random() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        const std::string text = draw(400);
        std::vector<std::string> parts;
        for (int p = 0; p < 12; ++p) {
            // Half of them cut from the text, so that they occur.
            if (p % 2 == 0 && !text.empty()) {
                // The start lies inside the text, which is not empty here, so substr cannot throw;
                // a length of up to 40 is cut short at the text's end.
                const std::size_t at = random() % text.size();
                parts.push_back(text.substr(at, 1 + random() % 40));
            } else {
                parts.push_back(draw(30));
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        expect_as_one_by_one(text, parts);
        // Ends at the first round that fails, instead of repeating similar failures for the rest.
        if (HasFailure()) return;
    }
}

}  // namespace
