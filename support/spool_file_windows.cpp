/*
 * Guards, on Windows, against SQLite opening a different database file than the one looked at
 * beforehand. The constructor opens the path for reading and keeps the identity of what it finds;
 * check_opened, called once a connection exists, asks SQLite for its handle and compares. An empty
 * result means the file is accepted, other text says what was opened instead.
 */
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "files_platform.hpp"
#include "process/os_error.hpp"
#include "process/unique_fd.hpp"
#include "spool_file.hpp"
#include "support/files.hpp"
#include "support/step_error.hpp"

namespace support {
namespace {

struct Identity {
    DWORD volume = 0;
    std::uint64_t index = 0;
    DWORD links = 0;
    DWORD attributes = 0;
};

std::optional<Identity> identity_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
    // The high half is widened before the shift, since shifting a 32-bit DWORD by 32 is undefined;
    // high 1 and low 2 give 0x100000002.
    return Identity{info.dwVolumeSerialNumber,
                    (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                    info.nNumberOfLinks, info.dwFileAttributes};
}

}  // namespace

struct HeldSpoolFile::State {
    std::string sqlite_name;
    std::optional<Identity> examined;  // none: missing, the open may create it
};

HeldSpoolFile::HeldSpoolFile(const SandboxPath& file) : state_(std::make_unique<State>()) {
    state_->sqlite_name = utf8_path(file.full());
    const process::UniqueFd fd = open_for_reading(file);
    if (fd.get() >= 0) {
        state_->examined = identity_of(reinterpret_cast<HANDLE>(::_get_osfhandle(fd.get())));
    }
}

// Defaulted here because deleting State needs its full definition, which this file holds.
HeldSpoolFile::~HeldSpoolFile() = default;

const std::string& HeldSpoolFile::sqlite_name() const { return state_->sqlite_name; }

const char* HeldSpoolFile::vfs_name() const { return nullptr; }

std::string HeldSpoolFile::check_opened(sqlite3* db) const {
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_WIN32_GET_HANDLE, &handle) != SQLITE_OK ||
        handle == INVALID_HANDLE_VALUE) {
        return "a file whose handle SQLite does not give";
    }
    const std::optional<Identity> opened = identity_of(handle);
    if (!opened) return "a file that cannot be examined";
    if ((opened->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return "not a regular file";
    }
    // A second hard link would make the same file reachable under another name.
    if (opened->links != 1) return "a file with " + std::to_string(opened->links) + " links";
    // An index is unique only within its volume, so both must match. With no identity recorded,
    // there is nothing to compare.
    if (state_->examined &&
        (state_->examined->volume != opened->volume || state_->examined->index != opened->index)) {
        return "another file than the one examined";
    }
    return {};
}

// SQLite opens the file itself here; nothing is refused before it has.
std::string HeldSpoolFile::refused() const { return {}; }

}  // namespace support
