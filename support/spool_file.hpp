// The one look the suite takes at a spool's path before SQLite opens it. One file per platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace support {

// What is at `path`, looked at without following a link: nullopt when nothing is there, "" when it
// is a regular file with exactly one link, and otherwise what it is ("a symbolic link", "a
// directory", "a file with 2 links"). Throws StepError when the path cannot be looked at.
std::optional<std::string> spool_file_found(const std::filesystem::path& path);

}  // namespace support
