// XML unescaping decides what a context's text says once its markup is read, so a reference it
// misreads makes a case fail a conforming kez or pass one that mangles the text. The writer makes
// every report a CI server parses: a value it lets through unescaped breaks the whole document.
#include "text/xml.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "test_platform.hpp"
#include "text/xml_writer.hpp"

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

// A message text carried as markup inside JSON must come back byte for byte: controls and all
// other bytes stay, only markup's own characters are escaped, and unescaping gives the text back.
TEST(Xml, MarkupEscapingKeepsEveryOtherByteAndRoundTrips) {
    const std::string text =
        std::string("a\x01b\x1B[31m <x> & \"q\" 'p' caf\xC3\xA9 ") + '\0' + "z";
    const std::string escaped = text::markup_escape(text);
    EXPECT_EQ(escaped, std::string("a\x01b\x1B[31m &lt;x&gt; &amp; &quot;q&quot; &apos;p&apos; "
                                   "caf\xC3\xA9 ") +
                           '\0' + "z");
    EXPECT_EQ(text::xml_unescape(escaped), text);
}

TEST(XmlWriter, NestsIndentsAndClosesEachElementAsItsContentAsks) {
    std::ostringstream out;
    {
        text::XmlWriter xml(out);
        auto root = xml.element("root");
        root.attribute("count", std::size_t{3}).attribute("name", "r");
        xml.element("empty").attribute("a", "1");
        {
            auto box = xml.element("box");
            box.end_start_tag();
        }
        {
            auto outer = xml.element("outer");
            xml.element("inner").text("two\nlines");
            xml.element("blank").text("");
        }
    }
    EXPECT_EQ(out.str(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<root count=\"3\" name=\"r\">\n"
              "  <empty a=\"1\"/>\n"
              "  <box>\n"
              "  </box>\n"
              "  <outer>\n"
              "    <inner>two\nlines</inner>\n"
              "    <blank></blank>\n"
              "  </outer>\n"
              "</root>\n");
}

TEST(XmlWriter, EscapesEveryAttributeValueAndText) {
    // Markup that would close the element and open another, quotes of both kinds that would end
    // the attribute, and a control character XML cannot carry.
    const std::string hostile = "\"'/><b x='1'>&amp;</a>\x01";
    const std::string escaped =
        "&quot;&apos;/&gt;&lt;b x=&apos;1&apos;&gt;&amp;amp;&lt;/a&gt;\xEF\xBF\xBD";
    std::ostringstream out;
    {
        text::XmlWriter xml(out);
        xml.element("a").attribute("v", hostile).attribute("w", hostile.c_str()).text(hostile);
    }
    EXPECT_EQ(out.str(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a v=\"" + escaped +
                             "\" w=\"" + escaped + "\">" + escaped + "</a>\n");
    EXPECT_EQ(test_platform::xml_problems(out.str()), "");
}

// Markup in an order that would come out malformed is refused, not written.
TEST(XmlWriter, RefusesMarkupOutOfOrder) {
    std::ostringstream out;
    text::XmlWriter xml(out);
    auto root = xml.element("root");
    {
        auto with_text = xml.element("t");
        with_text.text("x");
        EXPECT_THROW(with_text.attribute("late", "1"), std::logic_error);
        EXPECT_THROW(static_cast<void>(xml.element("child")), std::logic_error);
    }
    {
        const auto child = xml.element("child");
        // Written now, these would land inside the child.
        EXPECT_THROW(root.attribute("late", "1"), std::logic_error);
        EXPECT_THROW(root.text("beside the child"), std::logic_error);
    }
    EXPECT_THROW(root.text("beside the child"), std::logic_error);
    EXPECT_THROW(root.attribute("late", "1"), std::logic_error);
}

}  // namespace
