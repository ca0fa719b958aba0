/*
 * Writes an indented XML document to a stream as elements are opened, keeping the open ones on the
 * stack open_. element() pushes an entry and returns a handle holding its depth; the handle's
 * destructor pops it and writes the end. Attributes must come before content, and an element holds
 * either text or child elements; breaking this order, or changing an element while one inside it
 * is open, throws std::logic_error.
 */
#include "text/xml_writer.hpp"

#include <stdexcept>
#include <utility>

#include "text/xml.hpp"

namespace text {

// Emptying the source leaves one handle to end the element. The moved-from handle must not be used
// to write, as its writer is null.
XmlWriter::ScopedElement::ScopedElement(ScopedElement&& other) noexcept
    : writer_(std::exchange(other.writer_, nullptr)), depth_(other.depth_) {}

XmlWriter::ScopedElement::~ScopedElement() {
    // end_element closes the innermost element without looking at depth_, so handles must be
    // destroyed in the reverse order of their creation.
    if (writer_ != nullptr) writer_->end_element();
}

XmlWriter::ScopedElement& XmlWriter::ScopedElement::attribute(std::string_view name,
                                                              const std::string& value) {
    writer_->write_attribute(depth_, name, value);
    return *this;
}

XmlWriter::ScopedElement& XmlWriter::ScopedElement::end_start_tag() {
    writer_->innermost(depth_);
    // With the tag closed here, an element left without content ends as a separate end tag instead
    // of "/>".
    writer_->close_start_tag(true);
    return *this;
}

XmlWriter::ScopedElement& XmlWriter::ScopedElement::text(const std::string& content) {
    writer_->write_text(depth_, content);
    return *this;
}

XmlWriter::XmlWriter(std::ostream& out) : out_(out) {
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
}

XmlWriter::ScopedElement XmlWriter::element(std::string_view name) {
    if (!open_.empty()) {
        if (open_.back().has_text) {
            throw std::logic_error("XML element <" + std::string(name) + "> after the text of <" +
                                   open_.back().name + ">");
        }
        close_start_tag(true);
    }
    // The indent is taken before the push: a root gets none, its child two spaces.
    out_ << std::string(2 * open_.size(), ' ') << '<' << name;
    open_.push_back({std::string(name)});
    return ScopedElement(*this, open_.size() - 1);
}

XmlWriter::Open& XmlWriter::innermost(std::size_t depth) {
    // Only the top of the stack may change: with two elements open, depth 1 passes and depth 0
    // throws.
    if (depth + 1 != open_.size()) {
        throw std::logic_error("XML element <" + open_.at(depth).name +
                               "> changed while an element inside it is open");
    }
    return open_.back();
}

void XmlWriter::close_start_tag(bool line_break) {
    Open& element = open_.back();
    if (!element.tag_open) return;
    out_ << (line_break ? ">\n" : ">");
    element.tag_open = false;
}

void XmlWriter::write_attribute(std::size_t depth, std::string_view name,
                                const std::string& value) {
    const Open& element = innermost(depth);
    if (!element.tag_open) {
        throw std::logic_error("XML attribute " + std::string(name) + " after the content of <" +
                               element.name + ">");
    }
    out_ << ' ' << name << "=\"" << xml_escape(value) << '"';
}

void XmlWriter::write_text(std::size_t depth, const std::string& content) {
    Open& element = innermost(depth);
    // A closed tag without text means that children or end_start_tag came first. Repeated text
    // calls pass, because has_text is set by then.
    if (!element.tag_open && !element.has_text) {
        throw std::logic_error("XML text in <" + element.name + ">, which holds elements");
    }
    // No line break here, as it would become part of the text.
    close_start_tag(false);
    // Set even for empty content, which therefore ends as "<a></a>".
    element.has_text = true;
    out_ << xml_escape(content);
}

void XmlWriter::end_element() {
    const Open element = std::move(open_.back());
    open_.pop_back();
    if (element.tag_open) {
        out_ << "/>\n";
    } else if (element.has_text) {
        out_ << "</" << element.name << ">\n";
    } else {
        // After the pop, the stack is as deep as when the start tag was written, so both tags line
        // up.
        out_ << std::string(2 * open_.size(), ' ') << "</" << element.name << ">\n";
    }
}

}  // namespace text
