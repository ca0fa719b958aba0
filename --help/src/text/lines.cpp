/*
 * String helpers for searching and for building report text; the ones that loop scan left to right
 * and resume just past what they last handled.
 */
#include "text/lines.hpp"

namespace text {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::size_t count_occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
    // again: "a" to "aa" turns "aba" into "aabaa".
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string indented(std::string_view text, std::string_view prefix, EmptyLines empty_lines) {
    std::string out;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        if (end > from || empty_lines == EmptyLines::prefixed) {
            out.append(prefix).append(text.substr(from, end - from));
        }
        out += '\n';
        // Without a final line feed `end` is text.size(), so `from` passes the size and the loop
        // stops.
        from = end + 1;
    }
    return out;
}

}  // namespace text
