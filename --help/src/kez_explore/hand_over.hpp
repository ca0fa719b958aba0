// Reading what one hook-check handed the assistant: nothing (white space), or one JSON document
// whose hookSpecificOutput.additionalContext holds the texts. The contract leaves the wrapper and
// the escaping to kez, so a text counts as present when it occurs verbatim in the context, or,
// for a kez that XML-escapes, once the context's character references are resolved; whichever of
// the two readings finds more of the history's texts is the one judged. Where the context is
// well-formed markup, a text must also be the whole text of an element, so that nothing was added
// to it; a verbatim text holding markup of its own is left to the substring reading.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kez_explore {

struct TextInContext {
    std::size_t count = 0;
    std::size_t first_at = 0;  // offset of the first occurrence, when count > 0
    // False when the context is markup and no element holds exactly this text: kez added bytes
    // to it (a kept line feed, a signature).
    bool alone = true;
};

struct HandOverReading {
    bool blank = false;                // standard output was empty or white space
    bool one_document = false;         // it was one JSON document with a context string
    bool xml_unescaped = false;        // the texts were read with character references resolved
    std::vector<TextInContext> texts;  // for each candidate, in the candidates' order
};

// Reads `output` for each of `candidates` (texts that may not contain one another).
HandOverReading read_hand_over(std::string_view output, const std::vector<std::string>& candidates);

// A text as a report shows it: a JSON string, its middle left out when it is long.
std::string shown_text(std::string_view text);

}  // namespace kez_explore
