/*
 * Takes the process id from Win32 and switches the C runtime's three standard streams to binary
 * mode.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <initializer_list>

#include "platform.hpp"

namespace kez {

std::int64_t process_id() { return GetCurrentProcessId(); }

void use_binary_standard_streams() {
    for (std::FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
}

}  // namespace kez
