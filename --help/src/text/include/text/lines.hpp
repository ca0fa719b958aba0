// Substrings, counted nouns and blocks of lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

bool contains(std::string_view text, std::string_view part);

// How often `part` occurs in `text`, occurrences not overlapping.
std::size_t count_occurrences(std::string_view text, std::string_view part);

// The count and the noun that goes with it: "1 byte", "2 bytes".
std::string plural(std::size_t n, std::string_view one, std::string_view many);

std::string replace_all(std::string text, std::string_view from, std::string_view to);

// Each line of `text` after `prefix`, each ended by a line feed (a last line without one gets one).
// Empty lines stay empty when `empty_lines` is bare, so a report has no trailing blanks.
enum class EmptyLines { prefixed, bare };
std::string indented(std::string_view text, std::string_view prefix,
                     EmptyLines empty_lines = EmptyLines::prefixed);

}  // namespace text
