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

bool stat_succeeds(const std::filesystem::path& path) {
    struct _stat64 metadata;
    return ::_wstat64(path.c_str(), &metadata) == 0;
}

}  // namespace support
