// Finding a failing history again in RapidCheck's batch, and shrinking it from there, trying the
// candidates side by side on the history threads. The candidates and their order are RapidCheck's,
// so the shrunk history, its replay code and the number of shrinks are the same on any number of
// threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>

#include "generated_history.hpp"
#include "progress.hpp"
#include "rapidcheck_internals.hpp"

namespace kez_explore {

// Where a history came from: the batch RapidCheck made it in, and which of the batch's histories
// it was, counted from 0.
struct Origin {
    Batch batch;
    std::optional<std::size_t> opening_part;  // of a history of the opening
    std::size_t place = 0;
};

struct Job {
    GeneratedHistory history;
    Origin origin;
    std::size_t number = 0;  // in the order the histories were handed to the pool
};

struct Shrunk {
    std::string replay_code;
    // The shortest failing history, and what it threw while shrinking (or when found).
    std::optional<GeneratedHistory> shortest;
    std::exception_ptr failure;
    // A candidate was passed over, or stopped, for time.
    bool cut_short = false;
};

// Shrinks the failing history of `job`, which threw `failure`, for at most `budget`, on `threads`
// threads; the shrinking runs histories in `context` (its record paused) and in contexts of its
// own, and counts accepted shrinks in `progress`.
Shrunk shrink(harness::CaseContext& context, const Job& job, std::exception_ptr failure,
              std::size_t threads, std::chrono::seconds budget, Progress& progress);

}  // namespace kez_explore
