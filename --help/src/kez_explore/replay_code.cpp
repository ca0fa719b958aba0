/*
 * Turns RapidCheck's record of a history into a short code and back, by way of RapidCheck's own
 * configuration text, with property_id as the key both ways.
 */
#include "replay_code.hpp"

#include <rapidcheck/detail/Configuration.h>

#include <stdexcept>

namespace kez_explore {

namespace {
constexpr std::string_view key = "reproduce=";
}

// Cuts out the value after the key, up to the next space: "x=1 reproduce=abc y=2" would give
// "abc". Without the key the whole text is returned.
std::string encode_replay(const rc::detail::Reproduce& reproduce) {
    rc::detail::Configuration config;
    config.reproduce[property_id] = reproduce;
    const std::string text = rc::detail::configToString(config);
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return text;
    std::string code = text.substr(at + key.size());
    const std::size_t end = code.find(' ');
    return end == std::string::npos ? code : code.substr(0, end);
}

rc::detail::Reproduce decode_replay(const std::string& code) {
    // The prefix is the explorer's own mark, so it is dropped before RapidCheck parses the rest.
    const std::string_view own = code.starts_with(opening_prefix)
                                     ? std::string_view(code).substr(opening_prefix.size())
                                     : std::string_view(code);
    try {
        const rc::detail::Configuration config =
            rc::detail::configFromString(std::string(key) + std::string(own));
        const auto found = config.reproduce.find(property_id);
        if (found != config.reproduce.end()) return found->second;
    } catch (const std::exception&) {
    }
    // Reached both when parsing throws and when the record has another id; the message quotes the
    // code as given, prefix included.
    throw std::invalid_argument("not a history this program reported: '" + code + "'");
}

}  // namespace kez_explore
