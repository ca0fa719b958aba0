#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "files_platform.hpp"

namespace support {

// Binary, or the C runtime would turn "\n" into "\r\n"; not inherited, like O_CLOEXEC.
process::UniqueFd open_for_writing(const std::filesystem::path& path) {
    return process::UniqueFd(::_wopen(path.c_str(),
                                      _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                                      _S_IREAD | _S_IWRITE));
}

process::UniqueFd open_for_reading(const std::filesystem::path& path) {
    return process::UniqueFd(::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
}

std::string kind_unless_regular(int fd) {
    struct _stat64 metadata;
    if (::_fstat64(fd, &metadata) != 0) return "a file that cannot be examined";
    switch (metadata.st_mode & _S_IFMT) {
        case _S_IFREG:
            return "";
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

bool stat_succeeds(const std::filesystem::path& path) {
    struct _stat64 metadata;
    return ::_wstat64(path.c_str(), &metadata) == 0;
}

}  // namespace support
