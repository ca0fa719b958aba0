#include <fcntl.h>
#include <sys/stat.h>

#include "files_platform.hpp"

namespace support {

process::UniqueFd open_for_writing(const std::filesystem::path& path) {
    return process::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

process::UniqueFd open_for_reading(const std::filesystem::path& path) {
    return process::UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

std::string kind_unless_regular(int fd) {
    struct stat metadata;
    if (::fstat(fd, &metadata) != 0) return "a file that cannot be examined";
    switch (metadata.st_mode & S_IFMT) {
        case S_IFREG:
            return "";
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

bool stat_succeeds(const std::filesystem::path& path) {
    struct stat metadata;
    return ::stat(path.c_str(), &metadata) == 0;
}

}  // namespace support
