#include <windows.h>

#include <string>
#include <system_error>

#include "process/this_process.hpp"
#include "process/windows_text.hpp"

namespace process {

std::int64_t current_process_id() { return GetCurrentProcessId(); }

std::string current_executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "GetModuleFileNameW");
        }
        // A result that fills the buffer was cut: try again with more room.
        if (n < path.size()) {
            path.resize(n);
            return to_utf8(path);
        }
        path.resize(path.size() * 2);
    }
}

// Processes of the same user may open this one for debugging; Windows gives us no such switch.
void refuse_tracing() {}

}  // namespace process
