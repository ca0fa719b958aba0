#include "layout.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform.hpp"

namespace kez {

std::optional<std::filesystem::path> data_root() {
    const char* zmt_home = std::getenv("ZMT_HOME");
    if (zmt_home != nullptr && *zmt_home != '\0') return std::filesystem::path(zmt_home) / "kezery";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".zmt" / "kezery";
    return std::nullopt;
}

bool is_valid_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool touch(const std::filesystem::path& path) {
    // On Windows a marker that another kez run is removing cannot be opened until its removal is
    // done (its deletion is pending), which takes a moment: a failed open is tried again.
    for (int attempt = 0;; ++attempt) {
        // Appending creates the file if needed and never truncates it.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.close();
        if (!out.fail()) return true;
        if (attempt == 20) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool remove_marker(const std::filesystem::path& path) {
    // On Windows a marker that another kez run holds open (creating it) cannot be removed until
    // it is closed, a moment later: a failed removal is tried again, as a failed open is above.
    for (int attempt = 0;; ++attempt) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (!ec) return true;
        if (attempt == 20) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
}

bool write_file_atomically(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::path temporary = path;
    temporary += ".tmp." + std::to_string(process_id());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

}  // namespace kez
