#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "process/windows_text.hpp"
#include "sandbox_walk.hpp"
#include "support/sandbox_directory.hpp"
#include "support/step_error.hpp"

namespace support {
namespace {

namespace fs = std::filesystem;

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
    return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::intptr_t as_handle_value(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle);
}

// A handle closed when it goes out of scope.
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~UniqueHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// What listing a directory says of one of its entries; the walks act on an entry only through a
// handle to the object with this file index, on the directory's volume.
struct Listed {
    std::string name;  // UTF-8, as the walk shows it
    std::wstring wide_name;
    DWORD attributes = 0;
    std::uint64_t file_index = 0;
    std::uint64_t size = 0;
    bool is_reparse_point() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    bool is_directory() const {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_reparse_point();
    }
};

// The entries of the directory held by `dir` but "." and "..", in byte order of their UTF-8
// names; false with `error` set when it cannot be read.
bool read_entries(HANDLE dir, std::vector<Listed>& entries, DWORD& error) {
    // On the heap: the walks recurse once per level.
    std::vector<LONGLONG> storage(8 * 1024);
    char* const buffer = reinterpret_cast<char*>(storage.data());
    const auto size = static_cast<DWORD>(storage.size() * sizeof(LONGLONG));
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;;
         kind = FileIdBothDirectoryInfo) {
        if (!GetFileInformationByHandleEx(dir, kind, buffer, size)) {
            error = GetLastError();
            if (error == ERROR_NO_MORE_FILES) break;
            return false;
        }
        for (std::size_t offset = 0;;) {
            const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
            std::wstring name(found->FileName, found->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                entries.push_back({process::to_utf8(name), name, found->FileAttributes,
                                   static_cast<std::uint64_t>(found->FileId.QuadPart),
                                   static_cast<std::uint64_t>(found->EndOfFile.QuadPart)});
            }
            if (found->NextEntryOffset == 0) break;
            offset += found->NextEntryOffset;
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return true;
}

// What the walks say of an entry that is no longer the one they listed.
constexpr DWORD changed_under_the_walk = ~DWORD{0};

// NtCreateFile, the only call that opens a name relative to a directory handle (as openat does),
// and the conversion of its status.
struct NtFunctions {
    using CreateFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                            PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                            ULONG, PVOID, ULONG);
    using StatusToError = ULONG(NTAPI*)(NTSTATUS);
    CreateFunction create_file = nullptr;
    StatusToError status_to_error = nullptr;
};

const NtFunctions& nt() {
    static const NtFunctions functions = [] {
        NtFunctions f;
        if (const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
            f.create_file = reinterpret_cast<NtFunctions::CreateFunction>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
            f.status_to_error = reinterpret_cast<NtFunctions::StatusToError>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
        }
        return f;
    }();
    return functions;
}

struct Examined {
    BY_HANDLE_FILE_INFORMATION info{};
    std::uint64_t file_index() const {
        return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    }
};

// Opens the entry in the directory held by `dir` by its name relative to that handle, never
// following a reparse point (a link, a junction, a mount point: the point itself is opened), and
// keeps it only when it is the object listed: same volume as the directory, same file index, same
// kind. A swap after the listing finds it changed, and nothing is done to what was swapped in.
UniqueHandle open_listed(HANDLE dir, DWORD volume, const Listed& listed, ACCESS_MASK access,
                         ULONG sharing, Examined& examined, DWORD& error) {
    const NtFunctions& f = nt();
    if (f.create_file == nullptr || f.status_to_error == nullptr) {
        error = ERROR_PROC_NOT_FOUND;
        return UniqueHandle();
    }
    UNICODE_STRING name;
    name.Buffer = const_cast<wchar_t*>(listed.wide_name.c_str());
    name.Length = name.MaximumLength =
        static_cast<USHORT>(listed.wide_name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, 0, dir, nullptr);
    IO_STATUS_BLOCK status_block;
    HANDLE opened = INVALID_HANDLE_VALUE;
    const NTSTATUS status = f.create_file(
        &opened, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &status_block, nullptr,
        0, sharing, FILE_OPEN,
        FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
        nullptr, 0);
    if (status < 0) {
        error = f.status_to_error(status);
        return UniqueHandle();
    }
    UniqueHandle handle(opened);
    if (!GetFileInformationByHandle(handle.get(), &examined.info)) {
        error = GetLastError();
        return UniqueHandle();
    }
    constexpr DWORD kind = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (examined.info.dwVolumeSerialNumber != volume ||
        examined.file_index() != listed.file_index ||
        (examined.info.dwFileAttributes & kind) != (listed.attributes & kind)) {
        error = changed_under_the_walk;
        return UniqueHandle();
    }
    return handle;
}

DWORD volume_of(HANDLE dir) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(dir, &info) ? info.dwVolumeSerialNumber : 0;
}

// Where the reparse point held by `handle` leads, as its creator spelled it; empty when it is
// neither a symbolic link nor a junction, or cannot be read.
std::string reparse_target(HANDLE handle) {
    // REPARSE_DATA_BUFFER is in the driver kit's headers only; the two layouts read here.
    struct Header {
        DWORD tag;
        WORD data_length, reserved;
        WORD substitute_offset, substitute_length, print_offset, print_length;
    };
    alignas(Header) char buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    DWORD got = 0;
    if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer, &got,
                         nullptr) ||
        got < sizeof(Header)) {
        return {};
    }
    Header header;
    std::memcpy(&header, buffer, sizeof header);
    std::size_t names_at = sizeof header;
    if (header.tag == IO_REPARSE_TAG_SYMLINK) {
        names_at += sizeof(ULONG);  // the link's flags
    } else if (header.tag != IO_REPARSE_TAG_MOUNT_POINT) {
        return {};
    }
    const bool printable = header.print_length > 0;
    const std::size_t offset = printable ? header.print_offset : header.substitute_offset;
    const std::size_t length = printable ? header.print_length : header.substitute_length;
    if (names_at + offset + length > got) return {};
    std::wstring target(length / sizeof(wchar_t), L'\0');
    std::memcpy(target.data(), buffer + names_at + offset, target.size() * sizeof(wchar_t));
    return process::to_utf8(target);
}

// The directories a walk enters are held without delete sharing, so none can be renamed, removed
// or swapped while its entries are walked.
constexpr ULONG walked_directory_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// FileDispositionInfoEx and its flags (Windows 10 1607 and later), which the headers declare only
// for builds that require such a Windows.
constexpr auto disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct DispositionInfoEx {
    DWORD flags;
};
constexpr DWORD delete_on_close = 0x1, posix_semantics = 0x2, ignore_read_only = 0x10;

bool set_attributes(HANDLE handle, DWORD attributes) {
    FILE_BASIC_INFO basic{};  // times left at zero stay as they are
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

// Marks the object held by `handle` for deletion; its name goes when the handle is closed. With
// POSIX semantics the name goes at once even while a leftover process holds the object open.
// Returns 0, or the system's error.
DWORD mark_for_deletion(HANDLE handle, const Examined& examined) {
    DispositionInfoEx posix{delete_on_close | posix_semantics | ignore_read_only};
    if (SetFileInformationByHandle(handle, disposition_info_ex, &posix, sizeof posix)) return 0;
    // Older systems and file systems: the read-only attribute must go first.
    const DWORD attributes = examined.info.dwFileAttributes;
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    const bool cleared = read_only && set_attributes(handle, attributes & ~FILE_ATTRIBUTE_READONLY);
    FILE_DISPOSITION_INFO disposition{TRUE};
    const DWORD error =
        SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)
            ? 0
            : GetLastError();
    // Attributes belong to the file, not the name: a second link (outside the sandbox, say) keeps
    // the file, which keeps its attribute.
    if (cleared && (error != 0 || examined.info.nNumberOfLinks > 1)) {
        set_attributes(handle, attributes);
    }
    return error;
}

walk::Failure failure_of(DWORD error) {
    switch (error) {
        case changed_under_the_walk:
            return {walk::Failure::Kind::changed, {}};
        case ERROR_FILE_NOT_FOUND:
            return {walk::Failure::Kind::gone, process::windows_error_text(error)};
        case ERROR_DIR_NOT_EMPTY:
            return {walk::Failure::Kind::not_empty, process::windows_error_text(error)};
        default:
            return {walk::Failure::Kind::system, process::windows_error_text(error)};
    }
}

constexpr ULONG full_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The primitives of the walks (sandbox_walk.hpp): handles, names opened relative to them through
// NtCreateFile, and the file index the listing gave.
struct WindowsWalk {
    class Directory {
      public:
        Directory() = default;
        // `handle` stays the caller's.
        explicit Directory(HANDLE handle) : handle_(handle), volume_(volume_of(handle)) {}
        Directory(UniqueHandle owned, DWORD volume, const Examined& examined)
            : owned_(std::move(owned)),
              handle_(owned_.get()),
              volume_(volume),
              examined_(examined) {}
        HANDLE get() const { return handle_; }
        DWORD volume() const { return volume_; }
        const Examined& examined() const { return examined_; }
        bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

      private:
        UniqueHandle owned_;
        HANDLE handle_ = INVALID_HANDLE_VALUE;
        DWORD volume_ = 0;
        Examined examined_;
    };

    using Entry = Listed;

    struct File {
        UniqueHandle handle;
        Examined examined;
        bool valid() const { return handle.valid(); }
    };

    static bool list(const Directory& dir, std::vector<Entry>& entries, walk::Failure& failure) {
        DWORD error = 0;
        if (read_entries(dir.get(), entries, error)) return true;
        failure = failure_of(error);
        return false;
    }

    // The listing says it all already.
    static walk::Examined examine(const Directory&, Entry& entry) {
        using Kind = SandboxEntry::Kind;
        if (entry.is_reparse_point()) return {Kind::link, 0, {}, false};
        if (entry.is_directory()) return {Kind::directory, 0, {}, false};
        return {Kind::file, entry.size, {}, false};
    }

    static Directory open_directory(const Directory& dir, const Entry& entry, walk::Purpose purpose,
                                    walk::Failure& failure) {
        // Attributes are written only to clear read-only, so a directory the suite may delete and
        // do no more to is still removed.
        const ACCESS_MASK access =
            FILE_LIST_DIRECTORY |
            (purpose == walk::Purpose::removal ? DELETE | read_only_access(entry) : 0);
        Examined examined;
        DWORD error = 0;
        UniqueHandle held = open_listed(dir.get(), dir.volume(), entry, access,
                                        walked_directory_sharing, examined, error);
        if (!held.valid()) {
            failure = failure_of(error);
            return {};
        }
        return Directory(std::move(held), dir.volume(), examined);
    }

    static File open_file(const Directory& dir, const Entry& entry, walk::Failure& failure) {
        File file;
        DWORD error = 0;
        file.handle = open_listed(dir.get(), dir.volume(), entry, FILE_READ_DATA, full_sharing,
                                  file.examined, error);
        if (!file.valid()) failure = failure_of(error);
        return file;
    }

    static std::string refusal(const File& file) {
        const DWORD links = file.examined.info.nNumberOfLinks;
        return links == 1 ? std::string() : std::to_string(links) + " links, not read";
    }

    static long long read(const File& file, char* into, std::size_t size, walk::Failure& failure) {
        DWORD n = 0;
        if (!ReadFile(file.handle.get(), into, static_cast<DWORD>(size), &n, nullptr)) {
            failure = failure_of(GetLastError());
            return -1;
        }
        return n;
    }

    static std::string read_link(const Directory& dir, const Entry& entry) {
        Examined examined;
        DWORD error = 0;
        const UniqueHandle link =
            open_listed(dir.get(), dir.volume(), entry, 0, full_sharing, examined, error);
        return link.valid() ? reparse_target(link.get()) : std::string();
    }

    // A reparse point is removed as the link it is; what it leads to is never opened.
    static std::optional<walk::Failure> remove_file(const Directory& dir, const Entry& entry) {
        Examined examined;
        DWORD error = 0;
        const UniqueHandle held =
            open_listed(dir.get(), dir.volume(), entry, DELETE | read_only_access(entry),
                        full_sharing, examined, error);
        if (!held.valid()) return failure_of(error);
        error = mark_for_deletion(held.get(), examined);
        if (error != 0) return failure_of(error);
        return std::nullopt;
    }

    // The name goes when the walk releases the emptied directory's handle.
    static std::optional<walk::Failure> remove_directory(const Directory&, const Entry&,
                                                         const Directory& emptied) {
        const DWORD error = mark_for_deletion(emptied.get(), emptied.examined());
        if (error != 0) return failure_of(error);
        return std::nullopt;
    }

  private:
    static ACCESS_MASK read_only_access(const Entry& entry) {
        return (entry.attributes & FILE_ATTRIBUTE_READONLY) != 0 ? FILE_WRITE_ATTRIBUTES : 0;
    }
};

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
    BY_HANDLE_FILE_INFORMATION info{};
    // Opened as it is, a link would be held itself; the link is not what was asked for.
    if (held == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(held, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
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
    walk::Lister<WindowsWalk> lister(max_entries, max_content, seam);
    lister.walk(WindowsWalk::Directory(reinterpret_cast<HANDLE>(handle_)), "", 0);
    return lister.take();
}

// Runs do not mark their sandboxes here (see remove_those_of_ended_runs).
void SandboxDirectory::keep() noexcept { close(); }

SandboxLeftovers SandboxDirectory::remove_all(const WalkSeam& seam) noexcept {
    SandboxLeftovers left;
    if (handle_ == -1) return left;
    try {
        walk::Remover<WindowsWalk> remover(seam);
        remover.empty(WindowsWalk::Directory(reinterpret_cast<HANDLE>(handle_)), "", 0);
        // Our own handle keeps the directory from going; it is closed first.
        close();
        if (!RemoveDirectoryW(path_.c_str()) && GetLastError() != ERROR_DIR_NOT_EMPTY) {
            remover.leave("could not remove it: " + process::windows_error_text(GetLastError()));
        }
        left = remover.take();
    } catch (...) {
        // Out of memory while naming leftovers: they go unnamed.
    }
    close();
    return left;
}

}  // namespace support
