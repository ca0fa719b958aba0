// Windows only: text between the UTF-8 the project uses and the UTF-16 of the Windows API, and the
// system's description of a Windows error code.
#pragma once

#include <string>
#include <string_view>

namespace process {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// E.g. "The system cannot find the file specified." for ERROR_FILE_NOT_FOUND (2).
std::string windows_error_text(unsigned long code);

}  // namespace process
