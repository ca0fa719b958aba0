// Reading what hook-check hands the assistant: hookSpecificOutput.additionalContext, a text that
// holds the waiting messages inside a kez_messages wrapper.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// True when the bytes, apart from JSON white space around them, are exactly one JSON document, as
// the assistant reads kez's raw output: bytes that are not UTF-8 make it none.
bool is_one_json_document(std::string_view bytes);

// The context as strictly as the assistant reads it: the whole output one JSON object.
std::optional<std::string> context_read_strictly(std::string_view output);

// The context read forgivingly: every JSON document from the first '{' on, one after the other,
// with raw line breaks inside strings taken as line breaks, their contexts joined by line feeds.
// Whether the output as a whole is one readable document is the JSON case's concern; cases that
// judge the texts in the context read it this way, so they fail only for what they check.
std::optional<std::string> context_read_leniently(std::string_view output);

// The runs of text inside elements of the context read as markup (character references and CDATA
// resolved), each between two tags; nullopt when the context is not well-formed markup or has no
// text inside an element.
std::optional<std::vector<std::string>> element_texts(std::string_view context);

// Whether the body, once the context is read as markup (tags, character references, CDATA), is
// text within one element inside the one kez_messages element (at any depth), opening or closing
// no element itself:
// then it cannot end the wrapper early or pose as another message. The markup must be well formed.
bool body_sits_in_one_message(std::string_view context, std::string_view body);

}  // namespace support
