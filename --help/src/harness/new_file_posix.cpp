#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "harness/new_file.hpp"

namespace harness {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

NewFile NewFile::create(const std::string& path, std::error_code& error) {
    // O_EXCL alone already refuses a symbolic link at the name; O_NOFOLLOW says so outright.
    // Close-on-exec, since the harness starts the program under test while the file is open.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = last_error();
        return {};
    }
    error.clear();
    return NewFile(fd);
}

bool NewFile::write(std::string_view bytes, std::error_code& error) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            error = last_error();
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool NewFile::close(std::error_code& error) {
    // Linux releases the descriptor even when close fails, so it is never closed twice.
    const int fd = static_cast<int>(std::exchange(handle_, none));
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        error = last_error();
        return false;
    }
    return true;
}

void NewFile::close_quietly() noexcept {
    if (handle_ != none) ::close(static_cast<int>(std::exchange(handle_, none)));
}

}  // namespace harness
