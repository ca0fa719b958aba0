#include "replay_code.hpp"

#include <rapidcheck/detail/Configuration.h>

#include <charconv>
#include <cstdint>

#include "harness/program_option.hpp"
#include "harness/report_text.hpp"

namespace kez_explore {
namespace {

constexpr std::string_view key = "reproduce=";
// The check: 48 bits, six to a character, in the characters RapidCheck's own codes use.
constexpr std::size_t check_length = 8;
constexpr std::string_view check_digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Beyond these a code was not made by the explorer; walking such a path would run a history at
// every turn.
constexpr std::size_t longest_shrink_path = 10000;
constexpr std::size_t largest_shrink_index = 100000;

// 64-bit FNV-1a, cut to its low 48 bits: any change to a code changes it but for one time in 2^48.
std::string check_of(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    std::string check;
    for (std::size_t i = 0; i < check_length; ++i) check += check_digits[(hash >> (6 * i)) & 63];
    return check;
}

// RapidCheck's code alone, as configToString writes it.
std::string rapidcheck_code(const rc::detail::Reproduce& reproduce) {
    rc::detail::Configuration config;
    config.reproduce[property_id] = reproduce;
    const std::string text = rc::detail::configToString(config);
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return text;
    std::string code = text.substr(at + key.size());
    const std::size_t end = code.find(' ');
    return end == std::string::npos ? code : code.substr(0, end);
}

[[noreturn]] void refuse(std::string_view code, const std::string& why) {
    // The code is the user's (or pasted from anywhere): shown escaped, and cut when long.
    const std::string shown =
        harness::terminal_name(code.substr(0, 200)) + (code.size() > 200 ? "..." : "");
    throw harness::RefusedValue("'" + shown + "' is not a replay code this program made: " + why);
}

}  // namespace

std::string with_check(std::string_view code) { return std::string(code) + check_of(code); }

std::string encode_replay(const rc::detail::Reproduce& reproduce,
                          std::optional<std::size_t> opening_part) {
    const std::string prefix =
        opening_part ? std::string(opening_prefix) + std::to_string(*opening_part) + ":" : "";
    return with_check(prefix + rapidcheck_code(reproduce));
}

std::string opening_code(std::size_t part, const std::string& code) {
    return encode_replay(decode_replay(code), part);
}

std::optional<std::size_t> opening_part_of(const std::string& code) {
    if (!code.starts_with(opening_prefix)) return std::nullopt;
    std::size_t part = 0;
    const char* const from = code.data() + opening_prefix.size();
    const auto [end, error] = std::from_chars(from, code.data() + code.size(), part);
    if (error != std::errc() || end == from || end == code.data() + code.size() || *end != ':') {
        return std::nullopt;
    }
    return part;
}

rc::detail::Reproduce decode_replay(std::string_view code) {
    if (code.size() <= check_length) refuse(code, "it is too short to hold its check");
    const std::string_view body = code.substr(0, code.size() - check_length);
    if (check_of(body) != code.substr(body.size())) {
        refuse(code, "its last " + std::to_string(check_length) +
                         " characters do not check out (a character changed, left out or added?)");
    }
    const std::optional<std::size_t> part = opening_part_of(std::string(body));
    if (body.starts_with(opening_prefix) && !part) refuse(code, "its opening part has no number");
    const std::string_view own =
        part ? body.substr(body.find(':', opening_prefix.size()) + 1) : body;
    rc::detail::Reproduce reproduce;
    try {
        const rc::detail::Configuration config =
            rc::detail::configFromString(std::string(key) + std::string(own));
        const auto found = config.reproduce.find(property_id);
        if (found == config.reproduce.end()) refuse(code, "it holds no history");
        reproduce = found->second;
    } catch (const harness::RefusedValue&) {
        throw;
    } catch (const std::exception&) {
        refuse(code, "RapidCheck cannot read it");
    }
    // Read back, it must be written the same: otherwise several codes would name one history.
    if (rapidcheck_code(reproduce) != own) refuse(code, "it does not read back as written");
    if (reproduce.size < 0 || reproduce.size > largest_history_size) {
        refuse(code, "its size is " + std::to_string(reproduce.size) + ", above the explorer's " +
                         std::to_string(largest_history_size));
    }
    if (reproduce.shrinkPath.size() > longest_shrink_path) {
        refuse(code, "its shrink path is longer than any the explorer takes");
    }
    for (const std::size_t step : reproduce.shrinkPath) {
        if (step > largest_shrink_index) refuse(code, "its shrink path leads past any shrink");
    }
    return reproduce;
}

}  // namespace kez_explore
