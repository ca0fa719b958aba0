// How much exploring a run does, and which histories: the program's own options.
#pragma once

#include <chrono>
#include <cstddef>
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
    // How many histories run at once, each in a sandbox of its own.
    std::size_t threads = default_threads();
    // Print the world table, with how many histories reached each row, after a run that passed.
    bool coverage = false;

    // One a core, at most 8: a history mostly waits for kez, which runs on a core of its own.
    static std::size_t default_threads();
};

// --histories, --budget, --seed, --shrink-budget, --history-threads, --replay and --coverage,
// each writing into `settings`.
harness::ProgramOptions options_for(Settings& settings);

}  // namespace kez_explore
