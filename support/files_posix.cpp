#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files_platform.hpp"

namespace support {
namespace {

int fd_of(const SandboxDirectory& root) { return static_cast<int>(root.native_handle()); }

// The directory that holds the path's last name, reached from the held directory one name at a
// time. O_PATH needs no permission on the directory itself, as a path lookup needs none.
struct Parent {
    // Stays empty when the path has no slash; fd is then borrowed from the sandbox directory and
    // must not be closed here.
    process::UniqueFd owned;
    int fd = -1;
    std::string name;  // the last name; empty for the held directory itself
};

// For "a/b/c" this opens a from the root and b from a, and returns b's descriptor with the name
// "c". On failure fd is -1 and errno is set.
Parent parent_of(const SandboxPath& path) {
    Parent parent;
    parent.fd = fd_of(path.root());
    const std::string& relative = path.relative();
    std::size_t start = 0;
    for (std::size_t slash; (slash = relative.find('/', start)) != std::string::npos;
         start = slash + 1) {
        const std::string name = relative.substr(start, slash - start);
        // O_NOFOLLOW guards only the last name of a lookup, so opening "a/b" in one call would
        // still follow a link at a.
        process::UniqueFd next(
            ::openat(parent.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            // The kernel says ENOTDIR of a link here; it is named as the link it is.
            int error = errno;
            struct stat metadata {};
            if (error == ENOTDIR &&
                ::fstatat(parent.fd, name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(metadata.st_mode)) {
                error = ELOOP;
            }
            // Closing may change errno, so the descriptor goes before errno is set.
            parent.owned.reset();
            errno = error;
            return Parent{{}, -1, {}};
        }
        parent.owned = std::move(next);
        parent.fd = parent.owned.get();
    }
    parent.name = relative.substr(start);
    return parent;
}

}  // namespace

process::UniqueFd open_for_reading(const SandboxPath& path) {
    const Parent parent = parent_of(path);
    if (parent.fd < 0) return process::UniqueFd();
    // The held directory is opened anew as ".", since an O_PATH descriptor cannot be read. Without
    // O_NONBLOCK a FIFO with no writer would block the open.
    return process::UniqueFd(::openat(parent.fd, parent.name.empty() ? "." : parent.name.c_str(),
                                      O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
}

process::UniqueFd open_for_writing(const SandboxPath& path) {
    const Parent parent = parent_of(path);
    if (parent.fd < 0) return process::UniqueFd();
    // Without O_TRUNC: a file with a second link is refused before anything of it changes.
    return process::UniqueFd(::openat(parent.fd, parent.name.c_str(),
                                      O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC,
                                      0644));
}

std::string kind_unless_regular(int fd) {
    struct stat metadata {};
    if (::fstat(fd, &metadata) != 0) return "a file that cannot be examined";
    switch (metadata.st_mode & S_IFMT) {
        case S_IFREG:
            // A file unlinked since it was opened has a count of 0 and is refused as well.
            return metadata.st_nlink == 1
                       ? ""
                       : "a file with " + std::to_string(metadata.st_nlink) + " links";
        case S_IFDIR:
            return "a directory";
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFSOCK:
            return "a socket";
        default:
            return "a file of unknown kind";
    }
}

bool truncate_open_file(int fd) {
    // An empty file, as every file the suite makes is when it is new, is left alone: ext4 takes
    // a truncation to zero for a file being replaced, and allocates its blocks when it is closed,
    // which doubles the cost of making the file and triples that of removing it.
    struct stat metadata {};
    if (::fstat(fd, &metadata) == 0 && metadata.st_size == 0) return true;
    return ::ftruncate(fd, 0) == 0;
}

bool examine_entry(const SandboxPath& path, EntryKind& kind) {
    const Parent parent = parent_of(path);
    struct stat metadata {};
    if (parent.fd < 0 ||
        ::fstatat(parent.fd, parent.name.c_str(), &metadata,
                  AT_SYMLINK_NOFOLLOW | (parent.name.empty() ? AT_EMPTY_PATH : 0)) != 0) {
        kind = EntryKind::none;
        // Both failures above leave their errno for this test: a missing name is an answer, while
        // ELOOP from the walk is an error.
        return errno == ENOENT || errno == ENOTDIR;
    }
    kind = S_ISREG(metadata.st_mode)   ? EntryKind::regular_file
           : S_ISDIR(metadata.st_mode) ? EntryKind::directory
           : S_ISLNK(metadata.st_mode) ? EntryKind::link
                                       : EntryKind::other;
    return true;
}

bool make_directory(const SandboxPath& path) {
    const Parent parent = parent_of(path);
    if (parent.fd < 0) return false;
    if (parent.name.empty()) return true;
    if (::mkdirat(parent.fd, parent.name.c_str(), 0755) == 0) return true;
    // EEXIST says only that the name is taken, by whatever kind of entry, so the entry itself is
    // examined next.
    if (errno != EEXIST) return false;
    struct stat metadata {};
    if (::fstatat(parent.fd, parent.name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (S_ISDIR(metadata.st_mode)) return true;
    errno = S_ISLNK(metadata.st_mode) ? ELOOP : ENOTDIR;
    return false;
}

bool list_names(const SandboxPath& directory, std::vector<std::string>& names) {
    const Parent parent = parent_of(directory);
    if (parent.fd < 0) return false;
    // A plain int, because fdopendir takes the descriptor over and closedir closes it; only when
    // fdopendir fails is it closed here.
    const int fd = ::openat(parent.fd, parent.name.empty() ? "." : parent.name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared again after each entry because the loop body may set it.
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
        errno = 0;
    }
    const int error = errno;
    ::closedir(stream);
    errno = error;
    return error == 0;
}

bool rename_entry(const SandboxPath& from, const SandboxPath& to) {
    const Parent from_parent = parent_of(from);
    if (from_parent.fd < 0) return false;
    const Parent to_parent = parent_of(to);
    if (to_parent.fd < 0) return false;
    return ::renameat(from_parent.fd, from_parent.name.c_str(), to_parent.fd,
                      to_parent.name.c_str()) == 0;
}

}  // namespace support
