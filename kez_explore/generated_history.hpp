// A history as RapidCheck makes it, and the one way to run it: in a fresh sandbox of a context,
// beside the contract model, coming back with its steps and what it failed with.
#pragma once

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness/case_context.hpp"
#include "history.hpp"
#include "steps.hpp"
#include "support/case_record.hpp"
#include "text_generators.hpp"

namespace kez_explore {

using Clock = std::chrono::steady_clock;
using Steps = rc::state::Commands<Step>;

// A history as RapidCheck generated it: enough to run it again without RapidCheck.
struct GeneratedHistory {
    Cast cast;
    Steps steps;

    // The same history: the same cast and the very same step objects, as RapidCheck hands back a
    // history it made before.
    bool same_as(const GeneratedHistory& other) const;
    // A history made again from the same seed: the same cast, and steps that show the same.
    bool made_again_as(const GeneratedHistory& other) const;
};

// Makes a part of the opening (opening.hpp) or a random history, as the property RapidCheck
// checks does; only inside that property.
GeneratedHistory make_history(std::optional<std::size_t> opening_part);

// How a history is held to the run around it (History's constructor says what each does).
struct HistoryLimits {
    std::function<bool()> stop;
    std::function<void()> before_step;
    std::function<bool()> abandoned;
};

// What running one history came to.
struct HistoryOutcome {
    std::vector<StepRecord> log;  // the steps it began
    std::exception_ptr failure;   // what its failing step threw; null when it kept the contract
    bool stopped_early = false;   // a step was refused because `stop` said so
    std::chrono::nanoseconds took{0};
    Coverage coverage;  // the rows it reached
};

// Runs `history` in a fresh sandbox of `context`'s home.
HistoryOutcome run_history(harness::CaseContext& context, const GeneratedHistory& history,
                           const HistoryLimits& limits = {});

// What each thread that runs histories keeps of its own: the context of the histories' sandboxes
// and kez runs, which records nothing (only the history run for the report is recorded).
struct WorkerContext {
    explicit WorkerContext(harness::KeepSandbox keep) : context(keep) {}
    harness::CaseContext context;
    support::CaseRecord::Paused quiet{support::CaseRecord::of(context)};
};

}  // namespace kez_explore
