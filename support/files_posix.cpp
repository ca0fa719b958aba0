#include <fcntl.h>
#include <sys/stat.h>

#include "files_platform.hpp"

namespace support {

process::UniqueFd open_for_writing(const std::filesystem::path& path) {
    return process::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

process::UniqueFd open_for_reading(const std::filesystem::path& path) {
    return process::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

bool stat_succeeds(const std::filesystem::path& path) {
    struct stat metadata;
    return ::stat(path.c_str(), &metadata) == 0;
}

}  // namespace support
