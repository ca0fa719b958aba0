// Where kez keeps its data: one directory (perch) per agent below the data root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kez {

inline constexpr std::string_view idle_ready_marker = ".idle-ready";
inline constexpr std::string_view has_messages_marker = ".has-messages";
inline constexpr std::string_view session_cache_file = ".session-cache";
inline constexpr std::string_view info_file = "info.json";
inline constexpr std::string_view spool_file = "spool.db";

// The path in UTF-8, the form SQLite takes file names in (Windows paths are UTF-16 inside).
inline std::string utf8_path(const std::filesystem::path& path) {
    const std::u8string bytes = path.u8string();
    return std::string(bytes.begin(), bytes.end());
}

// $ZMT_HOME/kezery, else $HOME/.zmt/kezery; empty when neither variable is set.
std::optional<std::filesystem::path> data_root();

// Agent and sender names become path components and message attributes: they must not be empty,
// hold '/', a backslash (a separator on Windows) or NUL, or be "." or "..".
bool is_valid_name(std::string_view name);

// Creates an empty marker file (or leaves an existing one alone); false on failure.
bool touch(const std::filesystem::path& path);
// Removes a marker if present; false only when it exists and could not be removed.
bool remove_marker(const std::filesystem::path& path);

std::optional<std::string> read_file(const std::filesystem::path& path);
// Writes through a temporary file and a rename, so readers never see half a file.
bool write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace kez
