// File system steps of the fixtures and checks. Failures throw StepError with the generic message
// and an underlying error naming the path and the system's reason.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace support {

void create_directory_chain(const std::filesystem::path& path);
// Creates or replaces the file with exactly these bytes.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Reads a whole file, which may be one kez made: it is opened without blocking (a FIFO in its place
// must not hang the suite), refused unless it is a regular file (a link to /dev/zero must not fill
// memory) and refused when it holds more than read_file_limit bytes; each refusal says what was
// found.
std::string read_file(const std::filesystem::path& path);
inline constexpr std::size_t read_file_limit = 16 * 1024 * 1024;
// Throws StepError, as read_file would, when something other than a regular file is at `path` (a
// link is followed); a missing file is fine. For files other code opens, such as a spool.
void refuse_unless_regular_file(const std::filesystem::path& path);
// Like read_file, but text that is not valid UTF-8 is an error.
std::string read_utf8_file(const std::filesystem::path& path);
// The path in UTF-8, the form SQLite takes file names in (Windows paths are UTF-16 inside).
inline std::string utf8_path(const std::filesystem::path& path) {
    const std::u8string bytes = path.u8string();
    return std::string(bytes.begin(), bytes.end());
}
// True when the file system returns metadata for the path (a link is followed), false when it
// says there is no such file or a component is not a directory; any other error throws.
bool path_exists(const std::filesystem::path& path);

}  // namespace support
