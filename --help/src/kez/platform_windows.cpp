/*
 * Serves the same calls through Win32 handles, examining the opened handle rather than the path,
 * so a name changed after the open does not matter.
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

// FILE_FLAG_OPEN_REPARSE_POINT opens a link (or junction) itself, which is then refused.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> content;
    BY_HANDLE_FILE_INFORMATION info{};
    // The high half of the size must be zero because the low half alone misleads: a file of 4 GiB
    // plus 5 bytes has a low half of 5, which would pass a limit of 10.
    if (GetFileInformationByHandle(file, &info) && GetFileType(file) == FILE_TYPE_DISK &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
        info.nNumberOfLinks == 1 && info.nFileSizeHigh == 0 && info.nFileSizeLow <= limit) {
        content.emplace();
        char buffer[65536];
        for (;;) {
            DWORD n = 0;
            // End of file arrives as a successful read of zero bytes, so a failed read is a real
            // error and drops what was gathered.
            if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr) ||
                content->size() + n > limit) {
                content.reset();
                break;
            }
            if (n == 0) break;
            content->append(buffer, n);
        }
    }
    CloseHandle(file);
    return content;
}

}  // namespace kez
