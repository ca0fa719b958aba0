// XML unescaping decides what a context's text says once its markup is read, so a reference it
// misreads makes a case fail a conforming kez or pass one that mangles the text.
#include "text/xml.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Xml, UnescapingReplacesPredefinedEntitiesAndReferences) {
    EXPECT_EQ(text::xml_unescape("&lt;/kez_messages&gt; &amp; &quot;q&quot; &apos;"),
              "</kez_messages> & \"q\" '");
    EXPECT_EQ(text::xml_unescape("caf&#233; &#x1F389;"), "caf\xC3\xA9 \xF0\x9F\x8E\x89");
    // Entities are replaced once: "&amp;lt;" is the text "&lt;".
    EXPECT_EQ(text::xml_unescape("&amp;lt;"), "&lt;");
    // Text that is no reference stays as it is.
    EXPECT_EQ(text::xml_unescape("a & b &unknown; &#xZZ; &#;"), "a & b &unknown; &#xZZ; &#;");
    // An '&' that starts no reference, just before one that does; references back to back; a ';'
    // before the first '&'; an '&' with no ';' after it.
    EXPECT_EQ(text::xml_unescape("&&amp;"), "&&");
    EXPECT_EQ(text::xml_unescape("&#60;&#x3E;&lt;"), "<><");
    EXPECT_EQ(text::xml_unescape("a;b&gt;c"), "a;b>c");
    EXPECT_EQ(text::xml_unescape("&lt;x &lt y &"), "<x &lt y &");
}

}  // namespace
