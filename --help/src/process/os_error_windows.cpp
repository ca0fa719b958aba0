/*
 * Words errno values and Windows error codes for messages, and converts text between UTF-8 and
 * UTF-16. Each conversion calls the API twice, first for the size and then to fill a string of
 * that size.
 */
#include <windows.h>

#include <cstring>

#include "process/os_error.hpp"
#include "process/windows_text.hpp"

namespace process {

std::string os_error_text(int errnum) {
    char buffer[256];
    if (strerror_s(buffer, sizeof buffer, errnum) != 0)
        return "Unknown error " + std::to_string(errnum);
    return buffer;
}

std::wstring to_wide(std::string_view utf8) {
    // The API treats a length of 0 as an error, so empty text never reaches it.
    if (utf8.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    // The length is passed explicitly, so no terminator is needed or counted: a lone euro sign,
    // one UTF-16 unit, gives 3. The last two arguments must be null for UTF-8.
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

std::string windows_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, hence the cast of its address. Inserts such as %1 stay as
    // they are, since no arguments are given for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0) return "Windows error " + std::to_string(code);
    std::wstring text(buffer, length);
    LocalFree(buffer);
    // The system's texts end with a line break.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return to_utf8(text);
}

}  // namespace process
