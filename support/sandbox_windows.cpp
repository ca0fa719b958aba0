#include <windows.h>

#include <algorithm>
#include <random>
#include <utility>

#include "process/windows_text.hpp"
#include "support/sandbox_directory.hpp"
#include "support/step_error.hpp"

namespace support {
namespace {

namespace fs = std::filesystem;

// A removal names at most this many leftovers and counts the rest.
constexpr std::size_t named_leftovers = 10;

// GetTempPath2W (Windows 11 and recent Windows 10) gives processes running as SYSTEM a private
// folder; older systems have only GetTempPathW.
fs::path temporary_directory() {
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
    return fs::path(dir);
}

// Held without delete sharing: while the handle is open the directory can be neither renamed nor
// removed, so the path keeps naming it.
HANDLE hold_directory(const fs::path& path) {
    return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::intptr_t as_handle_value(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle);
}

bool is_reparse_point(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Entries of `dir` in name order; a reparse point (link, junction, mount point) is never entered.
std::vector<fs::directory_entry> entries_of(const fs::path& dir, std::error_code& ec) {
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    return entries;
}

void list_below(const fs::path& home, const fs::path& dir, std::size_t max_entries,
                std::size_t max_content, const SandboxDirectory::WalkSeam& seam,
                SandboxListing& listing) {
    using Kind = SandboxEntry::Kind;
    const auto add = [&](SandboxEntry entry) {
        if (listing.entries.size() < max_entries) {
            listing.entries.push_back(std::move(entry));
        } else {
            ++listing.left_out;
        }
    };
    std::error_code ec;
    const std::vector<fs::directory_entry> entries = entries_of(dir, ec);
    if (ec) {
        add({fs::relative(dir, home).generic_string(), Kind::unexaminable, 0,
             "(could not list: " + ec.message() + ")", std::nullopt});
    }
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().lexically_relative(home).generic_string();
        const fs::file_status status = entry.symlink_status(ec);
        if (ec) {
            add({name, Kind::unexaminable, 0, "(could not examine: " + ec.message() + ")",
                 std::nullopt});
        } else if (fs::is_symlink(status) || is_reparse_point(entry.path())) {
            add({name, Kind::link, 0, fs::read_symlink(entry.path(), ec).string(), std::nullopt});
        } else if (fs::is_directory(status)) {
            add({name, Kind::directory, 0, {}, std::nullopt});
            if (seam) seam(name);
            list_below(home, entry.path(), max_entries, max_content, seam, listing);
        } else if (fs::is_regular_file(status)) {
            SandboxEntry described{name, Kind::file, entry.file_size(ec), {}, std::nullopt};
            if (described.size > 0 && described.size <= max_content) {
                HANDLE file = CreateFileW(entry.path().c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
                if (file != INVALID_HANDLE_VALUE) {
                    std::string bytes(max_content, '\0');
                    DWORD got = 0;
                    if (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got,
                                 nullptr)) {
                        bytes.resize(got);
                        described.content = std::move(bytes);
                    }
                    CloseHandle(file);
                }
                if (!described.content) described.detail = "unreadable";
            }
            add(std::move(described));
        } else {
            add({name, Kind::other, 0, "neither file, directory nor link", std::nullopt});
        }
    }
}

void remove_below(const fs::path& home, const fs::path& dir, const SandboxDirectory::WalkSeam& seam,
                  SandboxLeftovers& left) {
    const auto leave = [&](std::string line) {
        if (left.lines.size() < named_leftovers) {
            left.lines.push_back(std::move(line));
        } else {
            ++left.left_out;
        }
    };
    std::error_code ec;
    const std::vector<fs::directory_entry> entries = entries_of(dir, ec);
    const std::string here = dir.lexically_relative(home).generic_string();
    if (ec) {
        leave(here == "." ? "could not list it: " + ec.message()
                          : "left " + here + " (could not list it: " + ec.message() + ")");
    }
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().lexically_relative(home).generic_string();
        // Read-only files and directories cannot be removed until the attribute is cleared.
        const DWORD attributes = GetFileAttributesW(entry.path().c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            SetFileAttributesW(entry.path().c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        }
        const bool directory =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        const bool reparse =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (seam) seam(name);
        if (directory && !reparse) remove_below(home, entry.path(), seam, left);
        // A directory junction or link is removed as the link it is; its target is not touched.
        const BOOL removed =
            directory ? RemoveDirectoryW(entry.path().c_str()) : DeleteFileW(entry.path().c_str());
        const DWORD error = GetLastError();
        if (!removed && error != ERROR_DIR_NOT_EMPTY && error != ERROR_FILE_NOT_FOUND) {
            leave("left " + name + " (" + process::windows_error_text(error) + ")");
        }
    }
}

}  // namespace

SandboxDirectory SandboxDirectory::create() {
    const fs::path temp = temporary_directory();
    // Like mkdtemp: random names until one is new.
    thread_local std::mt19937_64 random{std::random_device{}() ^ GetCurrentThreadId()};
    constexpr std::string_view letters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "hook_chain-";
        for (int i = 0; i < 6; ++i) name += letters[random() % letters.size()];
        const fs::path candidate = temp / name;
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            const HANDLE held = hold_directory(candidate);
            if (held == INVALID_HANDLE_VALUE) {
                const DWORD error = GetLastError();
                RemoveDirectoryW(candidate.c_str());
                throw StepError("could not open the sandbox home " + candidate.string() + ": " +
                                process::windows_error_text(error));
            }
            return SandboxDirectory(candidate, as_handle_value(held));
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            throw StepError("could not create a sandbox home in " + temp.string() + ": " +
                            process::windows_error_text(error));
        }
    }
    throw StepError("could not create a sandbox home in " + temp.string() +
                    ": every name tried exists");
}

SandboxDirectory SandboxDirectory::open(const fs::path& path) {
    const HANDLE held = hold_directory(path);
    if (held == INVALID_HANDLE_VALUE || is_reparse_point(path)) {
        const DWORD error = GetLastError();
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        throw StepError("could not open the directory " + path.string() + ": " +
                        (held == INVALID_HANDLE_VALUE ? process::windows_error_text(error)
                                                      : std::string("it is a link")));
    }
    return SandboxDirectory(path, as_handle_value(held));
}

// Runs are not marked here yet: a sandbox a killed run left stays where it is.
std::size_t SandboxDirectory::remove_those_of_ended_runs() noexcept { return 0; }

void SandboxDirectory::close() noexcept {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

// The held handle keeps the directory where it is.
std::optional<SandboxDirectory::Swap> SandboxDirectory::swapped() const { return std::nullopt; }

SandboxListing SandboxDirectory::list(std::size_t max_entries, std::size_t max_content,
                                      const WalkSeam& seam) const {
    SandboxListing listing;
    list_below(path_, path_, max_entries, max_content, seam, listing);
    return listing;
}

// Runs do not mark their sandboxes here (see remove_those_of_ended_runs).
void SandboxDirectory::keep() noexcept { close(); }

SandboxLeftovers SandboxDirectory::remove_all(const WalkSeam& seam) noexcept {
    SandboxLeftovers left;
    if (handle_ == -1) return left;
    try {
        remove_below(path_, path_, seam, left);
        // Our own handle keeps the directory from going; it is closed first.
        close();
        if (!RemoveDirectoryW(path_.c_str()) && GetLastError() != ERROR_DIR_NOT_EMPTY) {
            left.lines.push_back("could not remove it: " +
                                 process::windows_error_text(GetLastError()));
        }
    } catch (...) {
        // Out of memory while naming leftovers: they go unnamed.
    }
    close();
    return left;
}

}  // namespace support
