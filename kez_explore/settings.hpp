// How much exploring a run does, and which histories: the program's own options.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "harness/program_option.hpp"

namespace kez_explore {

struct Settings {
    std::optional<int> histories;  // stop after this many histories (else the budget decides)
    std::chrono::seconds budget{15};
    std::optional<std::uint64_t> seed;  // a fresh one each run when not given
    std::optional<std::string> replay;  // one history to run again, as a failure report names it
    // How long a failing history may be shrunk; then the shortest found so far is reported.
    std::chrono::seconds shrink_budget{60};
};

// --histories, --budget, --seed, --shrink-budget and --replay, each writing into `settings`.
harness::ProgramOptions options_for(Settings& settings);

}  // namespace kez_explore
