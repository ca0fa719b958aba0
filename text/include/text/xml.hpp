// Text as XML character data or an attribute value, and back.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Escapes UTF-8 text for XML element content and attribute values. Every character XML 1.0 cannot
// carry (controls other than tab, line feed and carriage return, U+FFFE, U+FFFF) and every byte
// that is not part of well-formed UTF-8 becomes U+FFFD.
std::string xml_escape(const std::string& text);

// Escapes only the five characters markup gives a meaning to (& < > " '), and leaves every other
// byte as it is: for markup carried inside another format (a JSON string, say) that can hold any
// character, where a text must come back byte for byte once unescaped.
std::string markup_escape(std::string_view text);

// Replaces XML's predefined entities and character references with the characters they stand for,
// each once; text that is no reference stays as it is.
std::string xml_unescape(std::string_view text);

}  // namespace text
