/*
 * Decides whether Windows would keep a name exactly as given, by refusing empty and relative
 * names, trailing dots and spaces, reserved characters and device names.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "support/file_names.hpp"

namespace support {
namespace {

// Names Windows opens as devices, with or without an extension.
constexpr std::array<std::string_view, 22> device_names = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

bool is_device_name(std::string_view name) {
    // Cuts at the first dot and then drops spaces: "CON .txt" becomes "CON " and "CON", which
    // matches once in lower case.
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(device_names.begin(), device_names.end(), stem) != device_names.end();
}

}  // namespace

bool keeps_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Windows strips these from the end, so the entry would get another name.
    if (name.back() == '.' || name.back() == ' ') return false;
    for (const char c : name) {
        // Without the cast, a signed char of 0x80 or more would be negative and UTF-8 names would
        // be refused.
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return !is_device_name(name);
}

}  // namespace support
