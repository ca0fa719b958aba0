/*
 * The Windows side of the test child: wmain converts its arguments to UTF-8 and passes them to
 * run, which calls back here for what depends on the system. Steps stay UTF-8 and are widened just
 * before a system call. The steps added here inspect what the process was given: count its
 * environment entries of one name, or end with code 1 if a handle value is open in it.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string_view>

#include "process/windows_text.hpp"
#include "test_child.hpp"

namespace test_child {

std::string variable(const std::string& name) {
    static wchar_t value[32768];
    // An unset variable gives length 0, and so an empty string.
    const DWORD length = GetEnvironmentVariableW(process::to_wide(name).c_str(), value, 32768);
    return process::to_utf8(std::wstring_view(value, length));
}

void spawn_self(const std::vector<std::string>& steps) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\"";
    for (const std::string& step : steps) line += L" " + process::to_wide(step);  // no spaces
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write to the command line, so it needs a modifiable buffer. TRUE lets the
    // child inherit the stream handles.
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
        ExitProcess(91);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

void exit_with(long long code) {
    // ExitProcess does not flush stdio's buffers.
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(code));
}

bool platform_step(const std::string& step, const std::function<std::string()>& next) {
    if (step == "count") {
        const std::wstring name = process::to_wide(next());
        int count = 0;
        wchar_t* block = GetEnvironmentStringsW();
        for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
            // The search starts at 1 because a name may itself begin with '=': in "=C:=C:\dir" the
            // name is "=C:" and the separator is at 3.
            const std::size_t equals = std::wstring_view(e).find(L'=', 1);
            // Case is ignored as Windows does for names, so Path and PATH in one block count as 2.
            if (equals == name.size() && _wcsnicmp(e, name.c_str(), name.size()) == 0) ++count;
        }
        FreeEnvironmentStringsW(block);
        std::fputs(std::to_string(count).c_str(), stdout);
        std::fflush(stdout);
        return true;
    }
    if (step == "handle-absent") {
        const auto value = static_cast<std::uintptr_t>(std::stoull(next()));
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) exit_with(1);
        return true;
    }
    return false;
}

}  // namespace test_child

int wmain(int argc, wchar_t** argv) {
    // Text mode would write each \n as \r\n and alter the bytes read from stdin.
    for (std::FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
    std::vector<std::string> steps;
    for (int i = 1; i < argc; ++i) steps.push_back(process::to_utf8(argv[i]));
    return test_child::run(steps);
}
