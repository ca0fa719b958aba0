#include "support/files.hpp"

#include <unistd.h>  // read, write, close (also in the Windows C runtime)

#include <cerrno>

#include "files_platform.hpp"
#include "process/os_error.hpp"
#include "process/unique_fd.hpp"
#include "support/step_error.hpp"
#include "text/utf8.hpp"

namespace support {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int errnum) {
    throw StepError(std::string(what) + " " + path.string() + ": " +
                    process::os_error_text(errnum));
}

}  // namespace

void create_directory_chain(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) fail("could not create directory", path, ec.value());
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    process::UniqueFd fd = open_for_writing(path);
    if (fd.get() < 0) fail("could not open", path, errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("could not write", path, n == 0 ? EIO : errno);
        written += static_cast<std::size_t>(n);
    }
    // close() is where some file systems report a failed write, so it is checked.
    if (::close(fd.release()) != 0) fail("could not write", path, errno);
}

namespace {

process::UniqueFd open_regular_file(const std::filesystem::path& path) {
    process::UniqueFd fd = open_for_reading(path);
    if (fd.get() < 0) fail("could not open", path, errno);
    const std::string kind = kind_unless_regular(fd.get());
    if (!kind.empty()) {
        throw StepError("could not read " + path.string() + ": found " + kind +
                        ", not a regular file");
    }
    return fd;
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    const process::UniqueFd fd = open_regular_file(path);
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("could not read", path, errno);
        if (n == 0) break;
        if (content.size() + static_cast<std::size_t>(n) > read_file_limit) {
            throw StepError("could not read " + path.string() + ": it holds more than " +
                            std::to_string(read_file_limit) + " bytes");
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

void refuse_unless_regular_file(const std::filesystem::path& path) {
    if (!path_exists(path)) return;
    open_regular_file(path);
}

std::string read_utf8_file(const std::filesystem::path& path) {
    std::string content = read_file(path);
    if (!text::is_valid_utf8(content))
        throw StepError("could not read " + path.string() + ": not valid UTF-8");
    return content;
}

bool path_exists(const std::filesystem::path& path) {
    if (stat_succeeds(path)) return true;
    // Any other error (a perch without permissions, a link loop) says nothing about the file.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    fail("could not examine", path, errno);
}

}  // namespace support
