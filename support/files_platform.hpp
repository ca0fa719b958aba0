// Opening the fixtures' files: binary, and never inherited by a child. One file per platform.
#pragma once

#include <filesystem>
#include <string>

#include "process/unique_fd.hpp"

namespace support {

// Creates or truncates; a negative descriptor and errno on failure.
process::UniqueFd open_for_writing(const std::filesystem::path& path);
// Never blocks, even on a FIFO.
process::UniqueFd open_for_reading(const std::filesystem::path& path);
// What the open file is when it is not a regular file ("a FIFO", "a directory"); empty when it is
// one. errno says why when it cannot be told.
std::string kind_unless_regular(int fd);
// True when the file system returns metadata for the path (a link is followed); errno says why
// not otherwise.
bool stat_succeeds(const std::filesystem::path& path);

}  // namespace support
