#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "harness/new_file.hpp"

namespace harness {
namespace {

std::wstring to_wide(const std::string& text) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// The errno value of the errors a report's file meets, so its message reads as on POSIX (and as
// the C runtime's own streams said it before); any other keeps the system's text.
std::error_code last_error() {
    const DWORD code = GetLastError();
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return {ENOENT, std::generic_category()};
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return {EACCES, std::generic_category()};
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return {EEXIST, std::generic_category()};
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return {ENOSPC, std::generic_category()};
        case ERROR_WRITE_PROTECT:
            return {EROFS, std::generic_category()};
        default:
            return {static_cast<int>(code), std::system_category()};
    }
}

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

NewFile NewFile::create(const std::string& path, std::error_code& error) {
    // CREATE_NEW fails on any entry at the name; FILE_FLAG_OPEN_REPARSE_POINT keeps a symbolic
    // link or junction there from being resolved at all. No security attributes: not inherited.
    const HANDLE handle =
        CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = last_error();
        return {};
    }
    error.clear();
    return NewFile(reinterpret_cast<std::intptr_t>(handle));
}

bool NewFile::write(std::string_view bytes, std::error_code& error) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr)) {
            error = last_error();
            return false;
        }
        if (written == 0) {  // nothing taken and no error: as full a disk as any
            error = std::make_error_code(std::errc::no_space_on_device);
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool NewFile::close(std::error_code& error) {
    const std::intptr_t handle = std::exchange(handle_, none);
    if (handle != none && !CloseHandle(as_handle(handle))) {
        error = last_error();
        return false;
    }
    return true;
}

void NewFile::close_quietly() noexcept {
    if (handle_ != none) CloseHandle(as_handle(std::exchange(handle_, none)));
}

}  // namespace harness
