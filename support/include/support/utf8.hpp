// Decoding child output and files as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Replaces each maximal ill-formed subpart with one U+FFFD, the Unicode Standard's recommended
// practice, so one broken byte never swallows the valid text after it.
std::string decode_utf8_lossy(std::string_view bytes);

// Keeps well-formed UTF-8 as it is and writes every byte of an ill-formed subpart as \xNN, so
// the bytes themselves can be read back (a U+FFFD that was really there stays one).
std::string escape_ill_formed_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace support
