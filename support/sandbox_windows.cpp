#include <windows.h>

#include <random>

#include "process/windows_text.hpp"
#include "sandbox_platform.hpp"
#include "support/step_error.hpp"

namespace support {
namespace {

// GetTempPath2W (Windows 11 and recent Windows 10) gives processes running as SYSTEM a private
// folder; older systems have only GetTempPathW.
std::filesystem::path temporary_directory() {
    using TempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
    static const TempPathFunction get_temp_path = [] {
        const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
        FARPROC found = kernel32 ? GetProcAddress(kernel32, "GetTempPath2W") : nullptr;
        return found ? reinterpret_cast<TempPathFunction>(reinterpret_cast<void*>(found))
                     : &GetTempPathW;
    }();
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = get_temp_path(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) {
        throw StepError("could not find the temporary directory: " +
                        process::windows_error_text(GetLastError()));
    }
    std::wstring dir(buffer, length);
    if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();  // the root "C:\\" keeps it
    return std::filesystem::path(dir);
}

}  // namespace

std::filesystem::path create_unique_sandbox_directory() {
    const std::filesystem::path temp = temporary_directory();
    // Like mkdtemp: random names until one is new.
    thread_local std::mt19937_64 random{std::random_device{}() ^ GetCurrentThreadId()};
    constexpr std::string_view letters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "hook_chain-";
        for (int i = 0; i < 6; ++i) name += letters[random() % letters.size()];
        const std::filesystem::path candidate = temp / name;
        if (CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            throw StepError("could not create a sandbox home in " + temp.string() + ": " +
                            process::windows_error_text(error));
        }
    }
    throw StepError("could not create a sandbox home in " + temp.string() +
                    ": every name tried exists");
}

}  // namespace support
