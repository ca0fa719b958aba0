#include "command_line_windows.hpp"

#include <windows.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "process/windows_text.hpp"

namespace process::detail {
namespace {

// The rules of the Microsoft C runtime's argument parser: backslashes are literal unless they
// precede a double quote, so those are doubled, and the quote is escaped.
void append_argument(std::wstring& line, std::wstring_view arg) {
    line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

std::wstring_view name_of(std::wstring_view entry) {
    // Entries like "=C:=C:\work" (a drive's current directory) start with '='.
    const std::size_t equals = entry.find(L'=', 1);
    return entry.substr(0, equals);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::wstring command_line(const Command& command) {
    // The program name is parsed without escapes; a path cannot hold a double quote.
    std::wstring line = L"\"" + to_wide(command.program) + L"\"";
    for (const std::string& arg : command.args) append_argument(line, to_wide(arg));
    return line;
}

// The block is sorted by name, as CreateProcess wants it.
std::wstring environment_block(const Command& command) {
    std::vector<std::wstring> overrides;
    for (const auto& [name, value] : command.env) overrides.push_back(to_wide(name + "=" + value));

    std::vector<std::wstring> entries;
    if (wchar_t* inherited = GetEnvironmentStringsW()) {
        for (const wchar_t* e = inherited; *e != L'\0'; e += wcslen(e) + 1) {
            const std::wstring_view entry(e);
            const bool overridden = std::any_of(overrides.begin(), overrides.end(), [&](auto& o) {
                return same_name(name_of(o), name_of(entry));
            });
            if (!overridden) entries.emplace_back(entry);
        }
        FreeEnvironmentStringsW(inherited);
    }
    entries.insert(entries.end(), overrides.begin(), overrides.end());
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto x = name_of(a), y = name_of(b);
        return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                    static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
    });

    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

}  // namespace process::detail
