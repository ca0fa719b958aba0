// Opening the fixtures' files: binary, and never inherited by a child. One file per platform.
#pragma once

#include <filesystem>

#include "process/unique_fd.hpp"

namespace support {

// Creates or truncates; a negative descriptor and errno on failure.
process::UniqueFd open_for_writing(const std::filesystem::path& path);
process::UniqueFd open_for_reading(const std::filesystem::path& path);
// True when the file system returns metadata for the path (a link is followed); errno says why
// not otherwise.
bool stat_succeeds(const std::filesystem::path& path);

}  // namespace support
