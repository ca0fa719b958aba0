#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <string_view>

#include "process/windows_text.hpp"
#include "test_platform.hpp"

namespace test_platform {

const bool has_posix_shell = false;

const process::ExitCode abnormal_end_code = static_cast<process::ExitCode>(0xC0000005);

void end_abnormally(int) {
    std::cout.flush();
    // The status a crash leaves, without Wine or Windows Error Reporting stepping in.
    TerminateProcess(GetCurrentProcess(), 0xC0000005);
    std::abort();
}

const int kill_signal = 9, pipe_signal = 13;

namespace {
constexpr std::string_view hold_flag = "--hold-output-ms=";
}

void leave_child_holding_stdout(int ms) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" " +
                        process::to_wide(std::string(hold_flag) + std::to_string(ms));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // Inheriting everything is what a careless kez does; this one means to hold the output.
    if (CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
}

bool hold_output_if_asked(int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]).substr(0, hold_flag.size()) != hold_flag)
        return false;
    Sleep(static_cast<DWORD>(std::atoi(argv[1] + hold_flag.size())));
    return true;
}

void use_binary_standard_streams() {
    for (std::FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
}

std::string no_such_file_text() { return process::windows_error_text(ERROR_FILE_NOT_FOUND); }

const char* const temp_dir_variable = "TMP";

// Both the C runtime's copy and the process environment, which children and GetTempPathW read.
void set_env(const std::string& name, const std::string& value) {
    _putenv_s(name.c_str(), value.c_str());
    SetEnvironmentVariableW(process::to_wide(name).c_str(), process::to_wide(value).c_str());
}

void unset_env(const std::string& name) {
    _putenv_s(name.c_str(), "");
    SetEnvironmentVariableW(process::to_wide(name).c_str(), nullptr);
}

std::string run_unprivileged(std::string&, std::vector<std::string>&,
                             const std::filesystem::path&) {
    return "running as another user is tested on POSIX only";
}

}  // namespace test_platform
