// White space as the assistant sees it: a hook whose standard output is only white space has
// handed nothing over.
#pragma once

#include <string_view>

namespace support {

// Strips code points with the Unicode White_Space property from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

inline bool is_white_space_only(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace support
