// Writes an XML document element by element, so that no caller builds markup by hand.
#pragma once

#include <concepts>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Writes the XML declaration, then elements indented two spaces a level. Every attribute value and
// every text is escaped (see xml_escape); element and attribute names are the caller's own
// constants and are written as they are. An element with neither children nor text closes itself
// (<a/>); an element's text stands between its tags on the same line.
//
//   XmlWriter xml(out);
//   {
//       auto suite = xml.element("testsuite");
//       suite.attribute("name", name).attribute("tests", count);
//       xml.element("testcase").attribute("name", case_name);  // <testcase name="..."/>
//   }  // </testsuite>
class XmlWriter {
  public:
    // An open element: attributes may be added until it gets a child element or text; it is closed
    // when this object goes, so elements close in the reverse order they were opened.
    class ScopedElement {
      public:
        ScopedElement(ScopedElement&& other) noexcept;
        ScopedElement& operator=(ScopedElement&&) = delete;
        ~ScopedElement();

        ScopedElement& attribute(std::string_view name, const std::string& value);
        ScopedElement& attribute(std::string_view name, const char* value) {
            return attribute(name, std::string(value));
        }
        ScopedElement& attribute(std::string_view name, std::integral auto value) {
            return attribute(name, std::to_string(value));
        }
        // Ends the start tag: the element takes no more attributes, and its end tag stands on a
        // line of its own even when no child element follows (<a>, </a>; not <a/>).
        ScopedElement& end_start_tag();
        // The element's content; it then takes no child element.
        ScopedElement& text(const std::string& content);

      private:
        friend class XmlWriter;
        ScopedElement(XmlWriter& writer, std::size_t depth) : writer_(&writer), depth_(depth) {}
        XmlWriter* writer_;
        std::size_t depth_;  // how many elements enclose it
    };

    explicit XmlWriter(std::ostream& out);
    XmlWriter(const XmlWriter&) = delete;
    XmlWriter& operator=(const XmlWriter&) = delete;

    // Opens an element inside the innermost one still open. Throws std::logic_error when that one
    // already holds text; so do an element's attribute and text when it is not the innermost
    // element open, or its start tag has ended.
    [[nodiscard]] ScopedElement element(std::string_view name);

  private:
    struct Open {
        std::string name;
        bool tag_open = true;  // its start tag awaits attributes, or '>'
        bool has_text = false;
    };
    Open& innermost(std::size_t depth);
    void close_start_tag(bool line_break);
    void write_attribute(std::size_t depth, std::string_view name, const std::string& value);
    void write_text(std::size_t depth, const std::string& content);
    void end_element();

    std::ostream& out_;
    std::vector<Open> open_;
};

}  // namespace text
