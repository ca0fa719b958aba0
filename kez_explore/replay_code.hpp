// The one-word form of a history for --replay: RapidCheck's own record of how to generate it
// again (its random state, size and the path its shrinking took).
#pragma once

#include <rapidcheck/detail/Results.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kez_explore {

std::string encode_replay(const rc::detail::Reproduce& reproduce);
// Throws std::invalid_argument when `code` is not one encode_replay made, with or without
// opening_prefix.
rc::detail::Reproduce decode_replay(const std::string& code);

// Before the code of a history of the opening (opening.hpp), which is generated apart from the
// random ones, with the number of its part and a colon: "opening:3:...". RapidCheck's own codes
// hold no colon.
inline constexpr std::string_view opening_prefix = "opening:";
std::string opening_code(std::size_t part, const std::string& code);
// The part of the opening a code is of; nullopt for a random history's code.
std::optional<std::size_t> opening_part_of(const std::string& code);

// The id RapidCheck files the explorer's property under.
inline constexpr const char* property_id = "kez_explore";

}  // namespace kez_explore
