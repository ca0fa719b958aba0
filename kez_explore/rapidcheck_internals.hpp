// Where the explorer drives RapidCheck through its internal API (rc::detail), beside replay_code,
// which reads and writes RapidCheck's record of a history. The public API (rc::check) runs a
// property from the seed of its own configuration, prints its results and hands back only whether
// it passed; the explorer needs a seed per batch of histories, the count of accepted shrinks, the
// failing history's record for --replay, and to run a history again from that record. Keeping
// rc::detail to these two files means a RapidCheck update touches only them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kez_explore {

// One call of RapidCheck on the property: its seed, the largest size, how many runs must pass.
struct Batch {
    std::uint64_t seed = 0;
    int max_size = 0;
    int max_success = 0;
};

// Neither set: the batch passed. Otherwise the replay code of the shrunk failing history, or what
// kept RapidCheck from running the batch.
struct BatchResult {
    std::optional<std::string> failure;
    std::optional<std::string> error;
};

// Runs the property as RapidCheck does, shrinking a failure; `shrink_accepted` is called for each
// smaller failing history RapidCheck keeps.
BatchResult check_batch(const std::function<void()>& property, const Batch& batch,
                        const std::function<void()>& shrink_accepted);

// Runs the property once on the history of `code`, as RapidCheck makes it again from its record.
void replay_history(const std::function<void()>& property, const std::string& code);

}  // namespace kez_explore
