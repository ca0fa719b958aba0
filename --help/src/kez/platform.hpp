// What kez needs from the operating system; one implementation file per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kez {

std::int64_t process_id();
// Standard input, output and error carry bytes unchanged (Windows would otherwise turn "\n" into
// "\r\n" on the way out and back on the way in).
void use_binary_standard_streams();
// The bytes of a regular file with one link, opened without following a link at its name and
// without waiting on a FIFO; nullopt for anything else, or a file over `limit` bytes.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace kez
