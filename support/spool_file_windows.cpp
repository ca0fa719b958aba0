#include <windows.h>

#include "process/windows_text.hpp"
#include "spool_file.hpp"
#include "support/step_error.hpp"

namespace support {
namespace {

// Opens the entry itself (FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link or junction is not
// followed), only to read its attributes, sharing everything so kez's own handles are not
// disturbed. INVALID_HANDLE_VALUE and GetLastError() on failure.
HANDLE open_entry(const std::filesystem::path& path) {
    return CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

[[noreturn]] void cannot_examine(const std::filesystem::path& path, DWORD error) {
    throw StepError("could not examine " + path.string() + ": " +
                    process::windows_error_text(error));
}

}  // namespace

// SQLite's Windows VFS has no SQLITE_OPEN_NOFOLLOW check, so the directories on the way are looked
// at here: a link among them refuses the path, as SQLite does on POSIX.
std::optional<std::string> spool_file_found(const std::filesystem::path& path) {
    for (std::filesystem::path up = path.parent_path();
         up.has_relative_path() && up != up.root_path(); up = up.parent_path()) {
        const DWORD attributes = GetFileAttributesW(up.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) cannot_examine(up, GetLastError());
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            throw StepError("could not open " + path.string() +
                            ": a component of the path is a symbolic link");
        }
    }
    const HANDLE handle = open_entry(path);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
        cannot_examine(path, error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool examined = GetFileInformationByHandle(handle, &info) != 0;
    const DWORD error = GetLastError();
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    if (!examined) cannot_examine(path, error);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "a symbolic link";
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "a directory";
    if (type != FILE_TYPE_DISK) return "a file that is not on disk";
    if (info.nNumberOfLinks != 1) {
        return "a file with " + std::to_string(info.nNumberOfLinks) + " links";
    }
    return "";
}

}  // namespace support
