#pragma once

#include <string>

namespace process {

// The operating system's own description of an errno value, e.g. "No such file or directory".
std::string os_error_text(int errnum);

}  // namespace process
