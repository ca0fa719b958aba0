/*
 * Serves the platform calls through POSIX descriptors; the reader examines the descriptor it
 * already holds, so the file checked is the file read even if the name is changed meanwhile.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform.hpp"

namespace kez {

std::int64_t process_id() { return ::getpid(); }

void use_binary_standard_streams() {}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> content;
    struct stat metadata {};
    if (::fstat(fd, &metadata) == 0 && S_ISREG(metadata.st_mode) && metadata.st_nlink == 1 &&
        static_cast<std::size_t>(metadata.st_size) <= limit) {
        content.emplace();
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // The size is tested again during reading because the file may grow after fstat: with
            // a limit of 10, a read that would make 11 bytes discards everything rather than
            // returning a cut text.
            if (n < 0 || content->size() + static_cast<std::size_t>(n) > limit) {
                content.reset();
                break;
            }
            if (n == 0) break;
            content->append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return content;
}

}  // namespace kez
