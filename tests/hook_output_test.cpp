// How kez_contract reads hook-check's output. These readers decide whether a case passes, so a
// reader that is too strict or too lenient would make a case fail the wrong kez or pass a broken
// one.
#include "kez_contract/hook_output.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kez_contract::context_read_leniently;
using kez_contract::context_read_strictly;
using kez_contract::is_one_json_document;
using kez_contract::xml_unescaped;

const std::string document =
    R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","additionalContext":"<m>a\nb</m>"}})";

TEST(HookOutput, OneJsonDocumentAllowsOnlyJsonWhiteSpaceAround) {
    EXPECT_TRUE(is_one_json_document(document));
    EXPECT_TRUE(is_one_json_document(" \n" + document + "\r\n"));
    EXPECT_TRUE(is_one_json_document("{\n  \"a\": 1\n}"));  // pretty-printed is still one
    EXPECT_FALSE(is_one_json_document(""));
    EXPECT_FALSE(is_one_json_document("debug: draining\n" + document));
    EXPECT_FALSE(is_one_json_document(document + "\n" + document));
    EXPECT_FALSE(is_one_json_document(R"({"a":"line)"
                                      "\n"
                                      R"(break"})"));
}

TEST(HookOutput, StrictReadingNeedsTheContextAsAString) {
    EXPECT_EQ(context_read_strictly(document), "<m>a\nb</m>");
    EXPECT_EQ(context_read_strictly(R"({"hookSpecificOutput":{"additionalContext":["x"]}})"),
              std::nullopt);
    EXPECT_EQ(context_read_strictly(R"({"hookSpecificOutput":"x"})"), std::nullopt);
    EXPECT_EQ(context_read_strictly(R"(["hookSpecificOutput"])"), std::nullopt);
    EXPECT_EQ(context_read_strictly("note\n" + document), std::nullopt);
}

TEST(HookOutput, LenientReadingForgivesLinesBeforeAndRawLineBreaksInside) {
    EXPECT_EQ(context_read_leniently("debug: draining\n" + document + "\ntrailing"), "<m>a\nb</m>");
    const std::string raw_breaks =
        "{\"hookSpecificOutput\":{\"additionalContext\":\"<m>a\nb\r\nc</m>\"}}\n";
    EXPECT_EQ(context_read_leniently(raw_breaks), "<m>a\nb\r\nc</m>");
    // An escaped backslash before a quote does not confuse where strings end.
    EXPECT_EQ(context_read_leniently(R"({"hookSpecificOutput":{"additionalContext":"x\\"}})"),
              "x\\");
}

TEST(HookOutput, LenientReadingStillNeedsValidJsonOtherwise) {
    // An unescaped quote, a backslash before a letter that is no escape, a raw tab.
    EXPECT_EQ(context_read_leniently(R"({"hookSpecificOutput":{"additionalContext":"say "hi""}})"),
              std::nullopt);
    EXPECT_EQ(context_read_leniently(R"({"hookSpecificOutput":{"additionalContext":"C:\dir"}})"),
              std::nullopt);
    EXPECT_EQ(context_read_leniently("{\"hookSpecificOutput\":{\"additionalContext\":\"a\tb\"}}"),
              std::nullopt);
    EXPECT_EQ(context_read_leniently("no document at all"), std::nullopt);
    EXPECT_EQ(context_read_leniently("} before {"), std::nullopt);
}

TEST(HookOutput, XmlUnescapingReplacesPredefinedEntitiesAndReferences) {
    EXPECT_EQ(xml_unescaped("&lt;/kez_messages&gt; &amp; &quot;q&quot; &apos;"),
              "</kez_messages> & \"q\" '");
    EXPECT_EQ(xml_unescaped("caf&#233; &#x1F389;"), "caf\xC3\xA9 \xF0\x9F\x8E\x89");
    // Entities are replaced once: "&amp;lt;" is the text "&lt;".
    EXPECT_EQ(xml_unescaped("&amp;lt;"), "&lt;");
    // Text that is no reference stays as it is.
    EXPECT_EQ(xml_unescaped("a & b &unknown; &#xZZ; &#;"), "a & b &unknown; &#xZZ; &#;");
}

}  // namespace
