/*
 * Keeps one process-wide choice of executable path and checks candidate paths for it. Reading the
 * path sets a flag that makes any later choice throw, so a choice has to come first. Choosing does
 * not validate: the caller runs the check beforehand and treats an empty result as acceptance.
 */
#include "support/cli_path.hpp"

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "text/utf8.hpp"

namespace support {
namespace {

struct Choice {
    std::string path;
    bool made = false;
    std::atomic<bool> read{false};
};

// Never destroyed: a case thread abandoned at exit may still read it.
Choice& choice() {
    static Choice& c = *new Choice;
    return c;
}

std::string hex_byte(unsigned char byte) {
    constexpr char digits[] = "0123456789abcdef";
    return {'0', 'x', digits[byte >> 4], digits[byte & 0xf]};
}

}  // namespace

std::string_view configured_cli_path() {
    Choice& c = choice();
    // Set even when the built path is returned, so falling back to it also rules out a later
    // choice.
    c.read.store(true);
    return c.made ? std::string_view(c.path) : built_cli_path();
}

void choose_cli_path(std::string path) {
    Choice& c = choice();
    if (c.made || c.read.load()) {
        throw std::logic_error("the kez under test is chosen once, before it is first used");
    }
    c.path = std::move(path);
    c.made = true;
}

// The UTF-8 and control character checks come first because the later messages quote the path
// itself.
std::string cli_path_problem(std::string_view path) {
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t length = text::code_point_at(path, at).length;
        if (length == 0) {
            // Positions are reported from 1: a bad first byte 0xc3 gives "byte 1 is 0xc3".
            return "must be UTF-8 text (byte " + std::to_string(at + 1) + " is " +
                   hex_byte(static_cast<unsigned char>(path[at])) +
                   ", which UTF-8 does not allow there)";
        }
        at += length;
    }
    for (const char c : path) {
        // Without the cast, bytes above 0x7f would be negative where char is signed and pass for
        // control characters.
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20 || code == 0x7f) {
            return "must not contain control characters (found character code " +
                   std::to_string(code) + ")";
        }
    }
    const std::string shown = "'" + std::string(path) + "'";
    if (path.find('"') != std::string_view::npos) {
        return "must not contain a double quote, got " + shown;
    }
    // Read as UTF-8 whatever this system's narrow encoding: only its first characters matter.
    const std::u8string utf8(path.begin(), path.end());
    if (!std::filesystem::path(utf8).is_absolute()) {
        return "must be an absolute path, got " + shown;
    }
    return "";
}

}  // namespace support
