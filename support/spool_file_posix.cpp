/*
 * Classifies what is at a path from a single lstat(), which reports a symbolic link as itself and
 * so never opens or follows the final entry.
 */
#include <sys/stat.h>

#include <cerrno>

#include "process/os_error.hpp"
#include "spool_file.hpp"
#include "support/step_error.hpp"

namespace support {

std::optional<std::string> spool_file_found(const std::filesystem::path& path) {
    struct stat metadata {};
    if (::lstat(path.c_str(), &metadata) != 0) {
        // Only ENOENT counts as missing; other failures, such as a parent that is not a directory,
        // throw.
        if (errno == ENOENT) return std::nullopt;
        throw StepError("could not examine " + path.string() + ": " +
                        process::os_error_text(errno));
    }
    switch (metadata.st_mode & S_IFMT) {
        case S_IFREG:
            // An empty string, not nullopt: the file is there and acceptable.
            if (metadata.st_nlink == 1) return "";
            return "a file with " + std::to_string(metadata.st_nlink) + " links";
        case S_IFLNK:
            return "a symbolic link";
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

}  // namespace support
