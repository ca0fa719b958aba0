// A child for the Windows runner's tests, where POSIX tests use /bin/sh. Its arguments are steps,
// done in order:
//   out TEXT | err TEXT      write TEXT to standard output or error
//   zeros N out|err          write N zero bytes
//   cat                      copy standard input to standard output until its end
//   close-stdin              close standard input
//   sleep MS
//   env NAME                 print NAME's value, ";", and how many variables have that name
//                            regardless of case
//   cwd                      print the working directory
//   argv                     print every later argument in brackets, one a line, and stop
//   handle-absent N          exit 1 if this process holds a handle with the value N
//   spawn STEP...            start this program with the later steps, sharing our standard
//                            output and error, and stop without waiting for it
//   exit N                   exit with N (any 32-bit value)
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>

namespace {

void write_all(DWORD which, std::string_view bytes) {
    const HANDLE h = GetStdHandle(which);
    while (!bytes.empty()) {
        DWORD n = 0;
        if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) ExitProcess(90);
        bytes.remove_prefix(n);
    }
}

std::string utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

void print_env(const std::wstring& name) {
    int count = 0;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
        const std::wstring_view entry(e);
        const std::size_t equals = entry.find(L'=', 1);
        if (equals == name.size() && _wcsnicmp(e, name.c_str(), name.size()) == 0) ++count;
    }
    FreeEnvironmentStringsW(block);
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name.c_str(), value, 32768);
    write_all(STD_OUTPUT_HANDLE, utf8(std::wstring_view(value, length)) + ";" +
                                     std::to_string(count));
}

void spawn_rest(int argc, wchar_t** argv, int from) {
    std::wstring line = L"\"" + std::wstring(argv[0]) + L"\"";
    for (int i = from; i < argc; ++i) line += L" " + std::wstring(argv[i]);  // no spaces in them
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
        ExitProcess(91);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view step = argv[i];
        const auto next = [&] { return i + 1 < argc ? std::wstring(argv[++i]) : std::wstring(); };
        if (step == L"out") {
            write_all(STD_OUTPUT_HANDLE, utf8(next()));
        } else if (step == L"err") {
            write_all(STD_ERROR_HANDLE, utf8(next()));
        } else if (step == L"zeros") {
            const std::string zeros(std::wcstoul(next().c_str(), nullptr, 10), '\0');
            write_all(next() == L"err" ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, zeros);
        } else if (step == L"cat") {
            char buffer[65536];
            DWORD n = 0;
            while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) &&
                   n > 0) {
                write_all(STD_OUTPUT_HANDLE, std::string_view(buffer, n));
            }
        } else if (step == L"close-stdin") {
            CloseHandle(GetStdHandle(STD_INPUT_HANDLE));
        } else if (step == L"sleep") {
            Sleep(std::wcstoul(next().c_str(), nullptr, 10));
        } else if (step == L"env") {
            print_env(next());
        } else if (step == L"cwd") {
            wchar_t dir[MAX_PATH];
            write_all(STD_OUTPUT_HANDLE, utf8(std::wstring_view(dir, GetCurrentDirectoryW(MAX_PATH, dir))));
        } else if (step == L"argv") {
            for (++i; i < argc; ++i) write_all(STD_OUTPUT_HANDLE, "[" + utf8(argv[i]) + "]\n");
        } else if (step == L"handle-absent") {
            const auto value = static_cast<std::uintptr_t>(std::wcstoull(next().c_str(), nullptr, 10));
            DWORD flags = 0;
            if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) return 1;
        } else if (step == L"spawn") {
            spawn_rest(argc, argv, i + 1);
            return 0;
        } else if (step == L"exit") {
            ExitProcess(static_cast<UINT>(std::wcstoll(next().c_str(), nullptr, 10)));
        } else {
            write_all(STD_ERROR_HANDLE, "unknown step " + utf8(step) + "\n");
            return 99;
        }
    }
    return 0;
}
