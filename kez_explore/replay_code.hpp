// The one-word form of a history for --replay: RapidCheck's own record of how to generate it
// again (its random state, size and the path its shrinking took), then eight check characters
// over all before them. A code with a character changed, missing or added fails its check and is
// refused before anything runs, so a typo never replays some other history.
#pragma once

// rapidcheck/detail/Variant.hpp uses assert without including it.
// clang-format off
#include <cassert>
#include <rapidcheck/detail/Results.h>
// clang-format on

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kez_explore {

// Before the code of a history of the opening (opening.hpp), which is generated apart from the
// random ones, with the number of its part and a colon: "opening:3:...". The check characters
// cover it too. RapidCheck's own codes hold no colon.
inline constexpr std::string_view opening_prefix = "opening:";
// The code of the opening's part `part` for the history a random history's `code` names.
std::string opening_code(std::size_t part, const std::string& code);
// The part of the opening a code is of; nullopt for a random history's code.
std::optional<std::size_t> opening_part_of(const std::string& code);

// The largest size the explorer makes histories at; a code of a larger one was not made here.
inline constexpr int largest_history_size = 40;

// `code` with its check characters after it.
std::string with_check(std::string_view code);

// With `opening_part`, the history is that part of the opening's, and the code says so.
std::string encode_replay(const rc::detail::Reproduce& reproduce,
                          std::optional<std::size_t> opening_part = std::nullopt);
// Throws harness::RefusedValue, saying why, when `code` is not exactly one encode_replay made: a
// check that fails, bytes RapidCheck does not read back the same, a size or shrink path beyond
// what the explorer makes.
rc::detail::Reproduce decode_replay(std::string_view code);

// The id RapidCheck files the explorer's property under.
inline constexpr const char* property_id = "kez_explore";

}  // namespace kez_explore
