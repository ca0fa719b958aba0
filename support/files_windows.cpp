/*
 * Carries out the sandbox's file steps on Windows, working with full paths. Functions that take a
 * path first call no_reparse_point_on_the_way, which looks at the names below the root one by one,
 * and go on only if it succeeds. Functions that must treat the last name specially leave it out of
 * that walk and deal with it themselves. Failures are reported through errno, as the callers
 * expect, with EIO for Win32 errors that are not told apart.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

#include "files_platform.hpp"

namespace support {
namespace {

namespace fs = std::filesystem;

// The sandbox's directory is held without delete sharing (sandbox_windows.cpp), so it stays where
// it is. Below it every name on the way is looked at, and a reparse point (a link, a junction, a
// mount point) is not gone through: ELOOP, as POSIX says of a link it will not follow.
bool no_reparse_point_on_the_way(const SandboxPath& path, bool including_last) {
    // For "a/b", left starts at 2. "a" is examined with left at 1 and must be a directory; "b"
    // comes with left at 0 and is examined only if including_last is set.
    fs::path at = path.root().path();
    const fs::path relative = fs::path(path.relative()).make_preferred();
    std::size_t left = static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
    for (const fs::path& name : relative) {
        at /= name;
        --left;
        // Lets the last name be missing or be a link, which callers that create, rename or examine
        // an entry need.
        if (left == 0 && !including_last) break;
        const DWORD attributes = GetFileAttributesW(at.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            // examine_entry reads ENOENT as "nothing there", so other failures, such as denied
            // access, must not be given that value.
            errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EIO;
            return false;
        }
        // Tested before the directory bit, because a junction carries both attributes and should
        // be reported as a link.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            errno = ELOOP;
            return false;
        }
        if (left > 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            errno = ENOTDIR;
            return false;
        }
    }
    return true;
}

}  // namespace

// Binary, or the C runtime would turn "\n" into "\r\n"; not inherited, like O_CLOEXEC.
process::UniqueFd open_for_reading(const SandboxPath& path) {
    // The last name is examined too, so a link gives ELOOP and a missing file ENOENT before the
    // open is tried.
    if (!no_reparse_point_on_the_way(path, true)) return process::UniqueFd();
    return process::UniqueFd(::_wopen(path.full().c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
}

process::UniqueFd open_for_writing(const SandboxPath& path) {
    if (!no_reparse_point_on_the_way(path, false)) return process::UniqueFd();
    const DWORD attributes = GetFileAttributesW(path.full().c_str());
    // A missing file passes this test, since _O_CREAT is going to make it; an existing reparse
    // point would be followed by the open.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        errno = ELOOP;
        return process::UniqueFd();
    }
    return process::UniqueFd(::_wopen(path.full().c_str(),
                                      _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                                      _S_IREAD | _S_IWRITE));
}

// _O_EXCL creates with CREATE_NEW, which fails on any entry at the name, a reparse point included.
process::UniqueFd create_new_file(const SandboxPath& path) {
    if (!no_reparse_point_on_the_way(path, false)) return process::UniqueFd();
    return process::UniqueFd(::_wopen(path.full().c_str(),
                                      _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                                      _S_IREAD | _S_IWRITE));
}

std::string kind_unless_regular(int fd) {
    struct _stat64 metadata;
    if (::_fstat64(fd, &metadata) != 0) return "a file that cannot be examined";
    switch (metadata.st_mode & _S_IFMT) {
        case _S_IFREG: {
            BY_HANDLE_FILE_INFORMATION info;
            // The handle still belongs to the descriptor, so it must not be closed here.
            const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
            // Asks the handle for the link count, so the answer is about the open file whatever
            // its name refers to by now.
            if (GetFileInformationByHandle(handle, &info) && info.nNumberOfLinks > 1) {
                return "a file with " + std::to_string(info.nNumberOfLinks) + " links";
            }
            return "";
        }
        case _S_IFDIR:
            return "a directory";
        case _S_IFIFO:
            return "a pipe";
        case _S_IFCHR:
            return "a device";
        default:
            return "a file of unknown kind";
    }
}

// _chsize_s returns an error code, not -1, so success is 0; it also sets errno for the caller.
bool truncate_open_file(int fd) { return ::_chsize_s(fd, 0) == 0; }

bool examine_entry(const SandboxPath& path, EntryKind& kind) {
    // Set first, so that the early returns for a missing entry already carry the right answer.
    kind = EntryKind::none;
    // A directory missing on the way, or a file in its place, means the entry does not exist,
    // which is a successful answer. A link on the way is an error.
    if (!no_reparse_point_on_the_way(path, false)) return errno == ENOENT || errno == ENOTDIR;
    const DWORD attributes = GetFileAttributesW(path.full().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
        errno = EIO;
        return false;
    }
    // The link test comes first: a directory link has both bits and would otherwise pass for a
    // plain directory.
    kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::link
           : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::directory
                                                            : EntryKind::regular_file;
    return true;
}

// Windows asks for a file's metadata through a handle: one opened for its attributes alone, which
// reads and locks nothing, through the link (no FILE_FLAG_OPEN_REPARSE_POINT).
EntryKind examine_through_link(const SandboxPath& path) {
    // Only the last name may be a link here; those leading to it are still refused.
    if (!no_reparse_point_on_the_way(path, false)) return EntryKind::none;
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory; without it, links to
    // directories would look like links to nothing.
    const HANDLE handle = CreateFileW(path.full().c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A link whose target is gone cannot be opened, so it counts as nothing there.
    if (handle == INVALID_HANDLE_VALUE) return EntryKind::none;
    BY_HANDLE_FILE_INFORMATION info;
    const bool examined = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!examined) return EntryKind::none;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::directory
                                                                   : EntryKind::regular_file;
}

// Judges by the read-only attribute alone and does not consult access control lists. A missing
// entry gives false.
bool owner_can_read_and_write(const SandboxPath& path) {
    if (!no_reparse_point_on_the_way(path, false)) return false;
    const DWORD attributes = GetFileAttributesW(path.full().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool make_directory(const SandboxPath& path) {
    if (!no_reparse_point_on_the_way(path, false)) return false;
    if (CreateDirectoryW(path.full().c_str(), nullptr)) return true;
    // An existing entry is not yet a failure: a real directory there is accepted below, so
    // repeated calls succeed.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        errno = EIO;
        return false;
    }
    const DWORD attributes = GetFileAttributesW(path.full().c_str());
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        errno = ELOOP;
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool list_names(const SandboxPath& directory, std::vector<std::string>& names) {
    // Includes the last name, so the content of a linked directory is not listed.
    if (!no_reparse_point_on_the_way(directory, true)) return false;
    std::error_code ec;
    // The error_code overloads keep failures from throwing. The iterator leaves out "." and ".."
    // itself, and names read before a failure stay in the vector.
    for (fs::directory_iterator it(directory.full(), ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (ec) errno = EIO;
    return !ec;
}

bool rename_entry(const SandboxPath& from, const SandboxPath& to) {
    // The last names are not examined: the source may be a link, which is renamed itself, and the
    // target may be missing.
    if (!no_reparse_point_on_the_way(from, false) || !no_reparse_point_on_the_way(to, false)) {
        return false;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move would fail on an existing target, and place_file
    // and replace_file could not update a file.
    if (MoveFileExW(from.full().c_str(), to.full().c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    errno = EIO;
    return false;
}

}  // namespace support
