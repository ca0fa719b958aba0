/*
 * Puts one line together from the run's counters and the deadline in force, then hands it to the
 * harness to show; it changes none of them.
 */
#include "progress.hpp"

#include <algorithm>
#include <string>

#include "harness/status_line.hpp"
#include "support/suite_entry.hpp"
#include "text/lines.hpp"

namespace kez_explore {

void Progress::show() const {
    using text::plural;
    // Read once, so the deadline and the wording agree even if another thread sets it meanwhile.
    const bool now_shrinking = shrinking;
    const Clock::time_point until = now_shrinking ? stop_shrinking : stop_exploring;
    // Zero once the deadline has passed; rounded up, so 0.2 s left shows as 1.
    const auto left = std::chrono::ceil<std::chrono::seconds>(
        std::max(Clock::duration::zero(), until - Clock::now()));
    std::string text = support::program_name() + ": ";
    if (now_shrinking) {
        text += "shrinking a failing history, " + plural(shrinks.load(), "shrink", "shrinks");
    } else {
        text += plural(tally.counts().histories, "history", "histories") + ", " +
                plural(steps_begun.load(), "step", "steps");
    }
    harness::show_status(text + ", " + std::to_string(left.count()) + " s left");
}

}  // namespace kez_explore
