/*
 * Implements the same system queries with Windows calls, converting between the harness's UTF-8
 * strings and the system's UTF-16. The thread description functions are looked up at run time, so
 * the program also starts where kernel32 lacks them.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "harness/system.hpp"

namespace harness {
namespace {

// Thread descriptions exist from Windows 10 1607 on; older systems simply keep threads unnamed.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Gives null when the function is absent, which callers must check. The module handle is borrowed,
// so it is not freed.
template <typename Function>
Function kernel32_function(const char* name) {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

std::wstring to_wide(const std::string& text) {
    // The first call only measures; the length is explicit, so no terminating null is counted.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string to_utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // A length of -1 makes the size include the terminating null: "abc" measures 4, an empty
    // string 1, and a failure 0.
    if (size <= 1) return {};
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    narrow.pop_back();  // the terminating null
    return narrow;
}

}  // namespace

void name_current_thread(const std::string& name) {
    // Looked up once, on the first call, and kept for all threads.
    static const auto set = kernel32_function<SetDescription>("SetThreadDescription");
    if (set != nullptr) set(GetCurrentThread(), to_wide(name).c_str());
}

std::string current_thread_name() {
    static const auto get = kernel32_function<GetDescription>("GetThreadDescription");
    PWSTR description = nullptr;
    if (get == nullptr || FAILED(get(GetCurrentThread(), &description))) return {};
    std::string name = to_utf8(description);
    // The system allocates the description and the caller must release it with LocalFree, after
    // the copy is made.
    LocalFree(description);
    return name;
}

std::tm utc_calendar_time(std::time_t seconds) {
    std::tm utc{};
    // Microsoft's gmtime_s takes the result first, the reverse of gmtime_r.
    gmtime_s(&utc, &seconds);
    return utc;
}

void use_binary_standard_streams() {
    // In text mode the C runtime would write each "\n" as "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::string host_name() {
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buffer, &size)) return {};
    return to_utf8(buffer);
}

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

unsigned usable_processors() {
    DWORD_PTR process = 0, system = 0;
    // The mask is zero when the process has threads in several processor groups; the fallback
    // below then answers.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        // Each step clears the lowest set bit: 1011 becomes 1010, then 1000, then 0, giving a
        // count of 3.
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace harness
