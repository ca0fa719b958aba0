/*
 * Gives the tests the same helpers on Windows, where processes are started with CreateProcessW
 * instead of forked and XML is checked by the system's XmlLite. A child that must hold the output
 * is this program run again with a flag, which leave_child_holding_stdout writes and
 * hold_output_if_asked reads. What has no counterpart here does nothing, or answers false, an
 * empty optional or a reason as text, so that a caller can tell it from a real result.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, which they need
#include <objidl.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <cstdint>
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
const bool names_may_hold_control_characters = false;

// The same status that end_abnormally passes to TerminateProcess; the two must stay equal.
const process::ExitCode abnormal_end_code = static_cast<process::ExitCode>(0xC0000005);

void end_abnormally(int) {
    // TerminateProcess runs no destructors or exit handlers, so buffered text has to go out first.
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
    // The program's path is quoted because it may contain spaces. The line is a modifiable string,
    // as CreateProcessW may write to the buffer it is given.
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
        // Closing these handles does not end the child; it only gives up this process's references
        // to it.
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
}

bool hold_output_if_asked(int argc, char** argv) {
    // Exactly one argument, beginning with the flag, is accepted, so other command lines fall
    // through at once. For "--hold-output-ms=250" the 17 characters of the flag are skipped and
    // 250 is read.
    if (argc != 2 || std::string_view(argv[1]).substr(0, hold_flag.size()) != hold_flag)
        return false;
    Sleep(static_cast<DWORD>(std::atoi(argv[1] + hold_flag.size())));
    return true;
}

void send_signal(std::int64_t, int, SignalSender) {}

bool can_trace(std::int64_t) { return false; }

void leave_detached_grandchild(int, bool) {}

void spend_cpu(int ms) {
    // User and kernel time, in units of 100 ns.
    const auto cpu_100ns = [] {
        FILETIME created, exited, kernel, user;
        GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
        const auto ticks = [](const FILETIME& t) {
            // The high half is widened before the shift, since shifting a 32-bit value by 32 is
            // undefined.
            return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        };
        return ticks(kernel) + ticks(user);
    };
    // One millisecond is 10,000 units of 100 ns, so 20 ms adds 200,000.
    const std::uint64_t until = cpu_100ns() + static_cast<std::uint64_t>(ms) * 10'000;
    // Reading it asks the kernel (under Wine, its server): read it now and then.
    while (cpu_100ns() < until) {
        for (volatile unsigned spin = 0; spin < 100'000;) spin = spin + 1;
    }
}

void use_binary_standard_streams() {
    for (std::FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
}

const int race_repeats = 50;

std::string no_such_file_text() { return process::windows_error_text(ERROR_FILE_NOT_FOUND); }

namespace {

// mingw-w64 has XmlLite's header but no import library, so the reader comes from the DLL.
IXmlReader* create_xml_reader() {
    using Create = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);
    // Looked up once, on the first call, and kept, even when the lookup failed. The DLL is not
    // unloaded, so the pointer stays valid.
    static const Create create = [] {
        const HMODULE dll = LoadLibraryW(L"xmllite.dll");
        FARPROC found = dll ? GetProcAddress(dll, "CreateXmlReader") : nullptr;
        return reinterpret_cast<Create>(reinterpret_cast<void*>(found));
    }();
    // IID_IXmlReader, which is in no mingw-w64 library either.
    static const IID reader_id = {
        0x7279FC81, 0x709D, 0x4095, {0xB6, 0x3D, 0x69, 0xFE, 0x4B, 0x0D, 0x90, 0x30}};
    IXmlReader* reader = nullptr;
    if (create == nullptr ||
        FAILED(create(reader_id, reinterpret_cast<void**>(&reader), nullptr))) {
        return nullptr;
    }
    // The caller owns this reference and must Release it.
    return reader;
}

std::string hresult_text(HRESULT result) {
    // "0x", eight digits and the terminator take 11 characters.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

}  // namespace

std::string xml_problems(const std::string& document) {
    IXmlReader* reader = create_xml_reader();
    if (reader == nullptr) return "XmlLite could not be loaded";
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(document.data()),
                                        static_cast<UINT>(document.size()));
    if (stream == nullptr) {
        reader->Release();
        return "could not make a stream of the document";
    }
    // With DTDs prohibited, a document that has a DOCTYPE is reported as an error.
    reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
    // A failure here skips the loop below and is reported like a parse error. Read gives S_OK for
    // each node, S_FALSE at the end and a failure code for bad XML, so the loop stops on either
    // outcome.
    HRESULT result = reader->SetInput(stream);
    XmlNodeType type;
    while (result == S_OK) result = reader->Read(&type);
    // The position has to be asked for before the reader is released.
    UINT line = 0, column = 0;
    reader->GetLineNumber(&line);
    reader->GetLinePosition(&column);
    reader->Release();
    stream->Release();
    // S_FALSE counts as a success code, so it is compared by value; SUCCEEDED would not tell it
    // from S_OK.
    if (result == S_FALSE) return "";  // the end of a well-formed document
    return "XmlLite error " + hresult_text(result) + " at line " + std::to_string(line) +
           ", column " + std::to_string(column);
}

std::string with_file_size_limit(std::size_t, const std::function<void()>&) {
    // The body is not run; the text tells the caller so.
    return "Windows has no per-process limit on the size of files";
}

std::optional<int> inheritable_descriptors_on(const std::filesystem::path&) { return std::nullopt; }

std::string why_no_link_loops() {
    return "on Windows a symbolic link takes a privilege that kez is not expected to hold";
}

// 1040 less the 8 characters of "-journal".
const std::size_t sqlite_longest_path = 1032;
const bool sqlite_opens_the_spool_path = true;

const char* const temp_dir_variable = "TMP";

// Both the C runtime's copy and the process environment, which children and GetTempPathW read.
void set_env(const std::string& name, const std::string& value) {
    _putenv_s(name.c_str(), value.c_str());
    SetEnvironmentVariableW(process::to_wide(name).c_str(), process::to_wide(value).c_str());
}

void unset_env(const std::string& name) {
    // An empty value makes the C runtime drop the variable, whereas SetEnvironmentVariableW needs
    // a null pointer, as an empty string would leave the variable set but empty.
    _putenv_s(name.c_str(), "");
    SetEnvironmentVariableW(process::to_wide(name).c_str(), nullptr);
}

std::string run_unprivileged(std::string&, std::vector<std::string>&,
                             const std::filesystem::path&) {
    // The program and its arguments are left as they were.
    return "running as another user is tested on POSIX only";
}

}  // namespace test_platform
