/*
 * Adds up what the kept histories cost and reached, then turns the totals into the sentences
 * printed at the end of a run. Threads report each outcome to a Tally, whose mutex guards both the
 * totals and the failure times. The text functions take no lock, since they work on the Counts
 * copy that counts() hands out. An empty light-run note means the run was thorough.
 */
#include "summary.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "opening.hpp"
#include "text/lines.hpp"

namespace kez_explore {
namespace {

using text::plural;

// Rounds to one decimal of a second: 1.26 s becomes 12.6, then 13, then 1.3.
double tenths(std::chrono::nanoseconds t) {
    return std::round(std::chrono::duration<double>(t).count() * 10) / 10;
}

}  // namespace

void Tally::kept(const HistoryOutcome& outcome, bool opening_part) {
    const std::lock_guard lock(mutex_);
    // The && keeps the count to opening parts; the part that brings it to opening_parts stamps the
    // time.
    if (opening_part && ++counts_.opening_parts_kept == opening_parts) {
        counts_.opening_done = Clock::now();
    }
    // Earlier opening parts add no history here, yet their steps, times and coverage below count
    // at once.
    if (!opening_part || counts_.opening_done) ++counts_.histories;
    counts_.steps += outcome.log.size();
    counts_.run_time += outcome.took;
    counts_.coverage.add(outcome.coverage);
    for (const StepRecord& step : outcome.log) {
        counts_.kez_runs += step.runs;
        counts_.kez_time += step.kez_time;
    }
}

void Tally::failed(std::size_t number) {
    const std::lock_guard lock(mutex_);
    failed_at_[number] = Clock::now();
}

Counts Tally::counts() const {
    const std::lock_guard lock(mutex_);
    return counts_;
}

Clock::time_point Tally::failed_at(std::size_t number) const {
    const std::lock_guard lock(mutex_);
    // at() throws std::out_of_range for a number that failed() never recorded.
    return failed_at_.at(number);
}

std::string kept_the_contract(const Counts& counts, double seconds) {
    std::ostringstream text;
    text << plural(counts.histories, "history", "histories") << " ("
         << plural(counts.steps, "step", "steps") << ") kept the contract in " << seconds << " s";
    return text.str();
}

std::string time_in_kez(const Counts& counts, std::size_t threads) {
    std::ostringstream text;
    if (threads == 1) {
        text << ", " << tenths(counts.kez_time) << " s of it in kez runs";
    } else {
        // Run time is summed over the threads, so it can exceed the elapsed time.
        text << " on " << threads << " threads, " << tenths(counts.kez_time) << " s of their "
             << tenths(counts.run_time) << " s in kez runs";
    }
    text << "; " << reached_text(counts.coverage);
    return text.str();
}

std::string light_run_note(const Counts& counts, double seconds, std::chrono::seconds budget,
                           double opening_seconds) {
    const bool opening_outlasted = opening_seconds > static_cast<double>(budget.count());
    if (counts.histories >= thorough_histories && !opening_outlasted) return {};
    std::ostringstream note;
    note << "a light run: only " << plural(counts.histories, "history", "histories") << " in "
         << seconds << " s";
    const double histories_run = static_cast<double>(counts.histories);
    if (counts.kez_runs > 0) {
        const double runs = static_cast<double>(counts.kez_runs);
        const auto ms = [runs](std::chrono::nanoseconds t) {
            return std::chrono::duration<double, std::milli>(t).count() / runs;
        };
        const double run_ms = ms(counts.run_time), kez_ms = ms(counts.kez_time);
        note << "; a kez run took " << static_cast<long>(run_ms) << " ms on average (kez itself "
             << static_cast<long>(kez_ms) << " ms, the suite's sandboxes, seeding and checks "
             << static_cast<long>(std::max(run_ms - kez_ms, 0.0)) << " ms)";
    }
    // The floor avoids dividing by zero when no history was kept. The budget is rounded up to a
    // multiple of 10: 12 histories in 15 s take 1.25 s each, 30 would take 37.5 s, so the note
    // says 40.
    const double per_history = seconds / std::max(histories_run, 1e-3);
    const auto thorough_budget =
        static_cast<long>(std::ceil(per_history * thorough_histories / 10)) * 10;
    note << "; --budget " << thorough_budget << " would give about " << thorough_histories
         << " histories";
    if (opening_outlasted) {
        note << "; the opening (the histories that try every rule) alone took " << opening_seconds
             << " s, more than the budget of " << budget.count() << " s";
    }
    const std::vector<std::string_view> never = counts.coverage.never_reached();
    for (std::size_t i = 0; i < never.size(); ++i) {
        note << (i == 0 ? "; never reached: " : ", ") << never[i];
    }
    return note.str();
}

}  // namespace kez_explore
