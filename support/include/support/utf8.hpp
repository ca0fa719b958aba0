// Decoding child output and files as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Replaces each maximal ill-formed subpart with one U+FFFD, the Unicode Standard's recommended
// practice, so one broken byte never swallows the valid text after it.
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace support
