/*
 * Makes a history from RapidCheck's generators, runs it, and compares two of them. Running turns
 * whatever is thrown, in setup or in a step, into a field of the outcome, so callers look at the
 * failure instead of catching.
 */
#include "generated_history.hpp"

#include <sstream>

#include "opening.hpp"

namespace kez_explore {
namespace {

bool same_cast(const Cast& a, const Cast& b) {
    return a.agents == b.agents && a.sessions == b.sessions && a.late == b.late;
}

std::string shown(const Steps& steps) {
    std::ostringstream text;
    for (const StepPtr& step : steps) {
        step->show(text);
        text << '\n';
    }
    return text.str();
}

}  // namespace

bool GeneratedHistory::same_as(const GeneratedHistory& other) const {
    return same_cast(cast, other.cast) && steps == other.steps;
}

// Steps generated afresh are new objects, so comparing the pointers would fail; their printed text
// is compared instead.
bool GeneratedHistory::made_again_as(const GeneratedHistory& other) const {
    return same_cast(cast, other.cast) && shown(steps) == shown(other.steps);
}

GeneratedHistory make_history(std::optional<std::size_t> opening_part) {
    GeneratedHistory made{*(opening_part ? opening_cast_gen() : cast_gen()), {}};
    // The cast has to exist first, because the steps are generated for its agents.
    made.steps = opening_part ? *opening_gen(made.cast, *opening_part)
                              : *rc::state::gen::commands(made.cast, &step_gen);
    return made;
}

HistoryOutcome run_history(harness::CaseContext& context, const GeneratedHistory& history,
                           const HistoryLimits& limits) {
    HistoryOutcome outcome;
    const Clock::time_point started = Clock::now();
    try {
        // The log belongs to the outcome, not to the History, so the steps begun survive when a
        // throw destroys the History.
        History running(context, history.cast, outcome.log, limits.stop, limits.before_step,
                        limits.abandoned);
        rc::state::runAll(history.steps, history.cast, running);
        outcome.stopped_early = running.stopped_early();
        outcome.coverage = running.coverage;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    outcome.took = Clock::now() - started;
    return outcome;
}

}  // namespace kez_explore
