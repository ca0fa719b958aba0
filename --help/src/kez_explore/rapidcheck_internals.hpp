// Where the explorer drives RapidCheck through its internal API (rc::detail), beside replay_code,
// which reads and writes RapidCheck's record of a history. The public API (rc::check) runs a
// property from the seed of its own configuration, prints its results and hands back only whether
// it passed; the explorer needs a seed per batch of histories, the count of accepted shrinks, the
// failing history's record for --replay, and to run a history again from that record. Keeping
// rc::detail to these two files means a RapidCheck update touches only them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// What trying a shrink candidate ahead found: nothing (it was not run to its end, as one after a
// candidate that failed is not), or that it passed (a null pointer), or what it failed with.
using Verdict = std::optional<std::exception_ptr>;

// Tries the candidates of shrinking several at a time. RapidCheck hands them over one at a time,
// and its generators are not thread-safe; so the next `window` candidates are made on this thread
// first (`try_ahead` calls each of `make`: the property runs, only to make its history), and
// `try_ahead` runs their histories side by side. RapidCheck then runs the property on each
// candidate in turn, as it always does, with `decided` told the verdict found for it beforehand
// (and nullptr after), so that the property hands back that verdict instead of running the history
// again. The candidates and their order stay RapidCheck's, so its shrinking comes out the same and
// the replay code records the same path. A window of 1 tries one candidate at a time.
struct ShrinkAhead {
    std::size_t window = 1;
    std::function<std::vector<Verdict>(const std::vector<std::function<void()>>& make)> try_ahead;
    std::function<void(const Verdict*)> decided;
};

// Runs the property as RapidCheck does, shrinking a failure; `shrink_accepted` is called for each
// smaller failing history RapidCheck keeps.
BatchResult check_batch(const std::function<void()>& property, const Batch& batch,
                        const std::function<void()>& shrink_accepted,
                        const ShrinkAhead& ahead = {});

// Runs the property once on the history of `code`, as RapidCheck makes it again from its record.
void replay_history(const std::function<void()>& property, const std::string& code);

}  // namespace kez_explore
