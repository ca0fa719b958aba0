#include "replay_code.hpp"

#include <rapidcheck/detail/Configuration.h>

#include <charconv>
#include <stdexcept>

namespace kez_explore {

namespace {
constexpr std::string_view key = "reproduce=";
}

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

std::string opening_code(std::size_t part, const std::string& code) {
    return std::string(opening_prefix) + std::to_string(part) + ":" + code;
}

std::optional<std::size_t> opening_part_of(const std::string& code) {
    if (!code.starts_with(opening_prefix)) return std::nullopt;
    std::size_t part = 0;
    const char* const from = code.data() + opening_prefix.size();
    const auto [end, error] = std::from_chars(from, code.data() + code.size(), part);
    if (error != std::errc() || end == from || *end != ':') return std::nullopt;
    return part;
}

rc::detail::Reproduce decode_replay(const std::string& code) {
    const std::optional<std::size_t> part = opening_part_of(code);
    if (code.starts_with(opening_prefix) && !part) {
        throw std::invalid_argument("not a history this program reported: '" + code + "'");
    }
    const std::string_view own =
        part ? std::string_view(code).substr(code.find(':', opening_prefix.size()) + 1)
             : std::string_view(code);
    try {
        const rc::detail::Configuration config =
            rc::detail::configFromString(std::string(key) + std::string(own));
        const auto found = config.reproduce.find(property_id);
        if (found != config.reproduce.end()) return found->second;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument("not a history this program reported: '" + code + "'");
}

}  // namespace kez_explore
