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
    // An empty variable counts as unset. ZMT_HOME=/a gives /a/kezery, while HOME=/a gives
    // /a/.zmt/kezery.
    if (zmt_home != nullptr && *zmt_home != '\0') return std::filesystem::path(zmt_home) / "kezery";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".zmt" / "kezery";
    return std::nullopt;
}

bool is_valid_name(std::string_view name) {
    // The explicit length 3 keeps the NUL in the searched set; a plain literal would end before
    // it.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

namespace {

// On Windows kez runs side by side trip over each other's markers for a moment: a marker being
// removed cannot be opened until its removal is done (its deletion is pending), and one held open
// while it is created cannot be removed until it is closed. So a failed attempt is tried again,
// up to 20 times 10 ms apart.
template <class Attempt>
bool with_retries(const Attempt& attempt) {
    for (int tries = 0;; ++tries) {
        if (attempt()) return true;
        if (tries == 20) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

bool touch(const std::filesystem::path& path) {
    return with_retries([&path] {
        // Appending creates the file if needed and never truncates it.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.close();
        return !out.fail();
    });
}

bool remove_marker(const std::filesystem::path& path) {
    return with_retries([&path] {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return !ec;
    });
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
    // Whatever the umask, its owner can read it and a later run can write it again.
    std::filesystem::permissions(
        temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::add, ec);
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

}  // namespace kez
