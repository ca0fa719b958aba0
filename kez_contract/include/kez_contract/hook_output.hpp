// Reading what hook-check hands the assistant: hookSpecificOutput.additionalContext, a text that
// holds the waiting messages inside a kez_messages wrapper.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "text/lines.hpp"

namespace kez_contract {

// The substring tests the cases' checks use.
using text::contains;
using text::count_occurrences;

// True when the text, apart from JSON white space around it, is exactly one JSON document.
bool is_one_json_document(std::string_view text);

// The context as strictly as the assistant reads it: the whole output one JSON object.
std::optional<std::string> context_read_strictly(std::string_view output);

// The context read forgivingly: from the first '{' to the last '}', with raw line breaks inside
// strings taken as line breaks. Whether the output as a whole is one readable document is the JSON
// case's concern; cases that judge the texts in the context read it this way, so they fail only
// for what they check.
std::optional<std::string> context_read_leniently(std::string_view output);

// Replaces XML's predefined entities and character references with the characters they stand for.
std::string xml_unescaped(std::string_view text);

}  // namespace kez_contract
