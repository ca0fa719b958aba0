// What a run's histories came to: counted by the threads that ran them, and said at the end in the
// summary line and, for a run the budget cut short of a thorough one, the light-run note.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "generated_history.hpp"

namespace kez_explore {

struct Counts {
    std::size_t histories = 0, steps = 0;
    std::size_t kez_runs = 0;              // of the histories that kept the contract
    std::chrono::nanoseconds kez_time{0};  // the time those runs took
    std::chrono::nanoseconds run_time{0};  // the time those histories took, each on its thread
    std::size_t opening_parts_kept = 0;
    // When the last part of the opening kept the contract.
    std::optional<Clock::time_point> opening_done;
    Coverage coverage;  // the rows of the world table those histories reached
};

// Counts from any thread.
class Tally {
  public:
    // A history that kept the contract (or was stopped before it could break it), of the opening
    // or not. The opening counts as one history once all its parts kept the contract.
    void kept(const HistoryOutcome& outcome, bool opening_part);
    // The history numbered `number`, in the order the histories were made, failed now.
    void failed(std::size_t number);
    Counts counts() const;
    // When the history numbered `number` failed.
    Clock::time_point failed_at(std::size_t number) const;

  private:
    mutable std::mutex mutex_;
    Counts counts_;
    std::map<std::size_t, Clock::time_point> failed_at_;
};

// "42 histories (463 steps) kept the contract in 15.604 s".
std::string kept_the_contract(const Counts& counts, double seconds);
// Where the time went, after the summary line's first part (a slow run is a slow kez, or the
// suite's own work), and how much of the world table the run reached.
std::string time_in_kez(const Counts& counts, std::size_t threads);

// The default budget explores about 40 histories of a kez that starts in milliseconds; a run that
// found nothing in fewer than this many has looked at little.
inline constexpr std::size_t thorough_histories = 30;

// For a run the budget cut short of a thorough one: how little it explored (and when the opening
// alone, `opening_seconds`, took longer than `budget`), what a kez run cost, the budget that would
// have made it thorough and the states it never reached. Empty for a thorough run.
std::string light_run_note(const Counts& counts, double seconds, std::chrono::seconds budget,
                           double opening_seconds);

}  // namespace kez_explore
