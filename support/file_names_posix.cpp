/*
 * Accepts names that can be one POSIX path component; the explicit length 2 keeps the NUL.
 */
#include "support/file_names.hpp"

namespace support {

bool keeps_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace support
