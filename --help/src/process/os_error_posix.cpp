#include <cstring>

#include "process/os_error.hpp"

namespace process {

std::string os_error_text(int errnum) {
    char buffer[256];
    // The GNU strerror_r returns a pointer that may or may not be into the buffer.
    return strerror_r(errnum, buffer, sizeof buffer);
}

}  // namespace process
