// The live line on a terminal (nothing elsewhere): how far the run has come, and how long it may
// still take. Shown from any thread.
#pragma once

#include <atomic>
#include <cstddef>

#include "generated_history.hpp"
#include "summary.hpp"

namespace kez_explore {

struct Progress {
    explicit Progress(const Tally& tally) : tally(tally) {}

    void show() const;

    const Tally& tally;
    Clock::time_point stop_exploring;  // set before the first history starts
    Clock::time_point stop_shrinking;  // set before the first shrink candidate starts
    std::atomic<bool> shrinking = false;
    std::atomic<std::size_t> steps_begun{0};
    std::atomic<std::size_t> shrinks{0};
};

}  // namespace kez_explore
