#include <windows.h>

#include "process/windows_text.hpp"
#include "spool_file.hpp"
#include "support/step_error.hpp"

namespace support {

// The entry itself is opened (FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link or junction is not
// followed), only to read its attributes, sharing everything so kez's own handles are not
// disturbed.
std::optional<std::string> spool_file_found(const std::filesystem::path& path) {
    const HANDLE handle =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
        throw StepError("could not examine " + path.string() + ": " +
                        process::windows_error_text(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool examined = GetFileInformationByHandle(handle, &info) != 0;
    const DWORD error = GetLastError();
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    if (!examined) {
        throw StepError("could not examine " + path.string() + ": " +
                        process::windows_error_text(error));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "a symbolic link";
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "a directory";
    if (type != FILE_TYPE_DISK) return "a file that is not on disk";
    if (info.nNumberOfLinks != 1) {
        return "a file with " + std::to_string(info.nNumberOfLinks) + " links";
    }
    return "";
}

}  // namespace support
