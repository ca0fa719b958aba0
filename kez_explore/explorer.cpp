#include "explorer.hpp"

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>

#include "harness/check.hpp"
#include "harness/status_line.hpp"
#include "history.hpp"
#include "opening.hpp"
#include "rapidcheck_internals.hpp"
#include "replay_code.hpp"
#include "steps.hpp"
#include "support/case_record.hpp"
#include "support/step_error.hpp"
#include "support/suite_entry.hpp"
#include "text/lines.hpp"

namespace kez_explore {
namespace {

using text::plural;

using Clock = std::chrono::steady_clock;

enum class Mode { exploring, shrinking, replaying };

using Steps = rc::state::Commands<Step>;

// A history as RapidCheck generated it: enough to run it again without RapidCheck.
struct GeneratedHistory {
    Cast cast;
    Steps steps;

    // The same history: the same cast and the very same step objects, as RapidCheck hands back a
    // history it made before.
    bool same_as(const GeneratedHistory& other) const {
        return cast.agents == other.cast.agents && cast.sessions == other.cast.sessions &&
               cast.late == other.cast.late && steps == other.steps;
    }
};

// What the property shares with the run around it.
struct Exploration {
    explicit Exploration(harness::CaseContext& context) : context(context) {}

    harness::CaseContext& context;  // of the explorer's case: its record is the report's
    Mode mode = Mode::exploring;
    Clock::time_point stop_exploring;
    Clock::time_point stop_shrinking;
    std::chrono::seconds shrink_budget{};
    std::size_t histories = 0, steps = 0, shrinks = 0;
    std::size_t kez_runs = 0;              // of the histories that kept the contract
    std::chrono::nanoseconds kez_time{0};  // the time those runs took
    bool opening = false;                  // the history that runs is the opening's (opening.hpp)
    // Set when the budget ran out before the opening was done: how far it came.
    std::optional<std::pair<std::size_t, std::size_t>> opening_steps_of;
    std::size_t first_failing_steps = 0;
    Clock::time_point found_after;
    bool shrinking_cut_short = false;   // a candidate was passed over, or stopped, for time
    std::vector<StepRecord> log;        // the steps of the history that runs now
    std::exception_ptr replay_failure;  // what the replayed history threw
    std::exception_ptr last_failure;    // what the shortest failing history threw while shrinking
    // The shortest failing history so far: RapidCheck keeps a failing candidate as the one to
    // shrink further, so the last one to fail is the one it reports.
    std::optional<GeneratedHistory> shortest;
};

// The live line on a terminal (nothing elsewhere): how far the run has come, and how long it may
// still take.
void show_progress(const Exploration& e) {
    const Clock::time_point until = e.mode == Mode::shrinking ? e.stop_shrinking : e.stop_exploring;
    const auto left = std::chrono::ceil<std::chrono::seconds>(
        std::max(Clock::duration::zero(), until - Clock::now()));
    std::string text = support::program_name() + ": ";
    if (e.mode == Mode::shrinking) {
        text += "shrinking a failing history, " + plural(e.shrinks, "shrink", "shrinks");
    } else {
        text += plural(e.histories, "history", "histories") + ", " +
                plural(e.steps + e.log.size(), "step", "steps");
    }
    harness::show_status(text + ", " + std::to_string(left.count()) + " s left");
}

// Runs one history in a fresh sandbox, its steps stopping at `stop_at`; throws what the failing
// step threw.
void run_steps(Exploration& e, const GeneratedHistory& generated,
               std::optional<Clock::time_point> stop_at) {
    e.log.clear();
    std::function<void()> progress;
    if (e.mode != Mode::replaying) progress = [&e] { show_progress(e); };
    History history(e.context, generated.cast, e.log, stop_at, std::move(progress));
    rc::state::runAll(generated.steps, generated.cast, history);
    if (e.mode == Mode::shrinking && history.stopped_early()) e.shrinking_cut_short = true;
    if (e.mode == Mode::exploring && e.opening && history.stopped_early()) {
        e.opening_steps_of = {e.log.size(), generated.steps.size()};
    }
}

void run_history(Exploration& e) {
    const Clock::time_point now = Clock::now();
    if (e.mode == Mode::exploring && now >= e.stop_exploring) return;
    // Out of time for shrinking: every further candidate passes, so the shortest so far stands.
    if (e.mode == Mode::shrinking && now >= e.stop_shrinking) {
        e.shrinking_cut_short = true;
        return;
    }
    // --replay: RapidCheck replays a history by walking the path its shrinking took, running the
    // history at each turn; only the last run is the one reported.
    if (e.mode == Mode::replaying) {
        support::CaseRecord::of(e.context).forget();
        e.replay_failure = nullptr;
    }
    GeneratedHistory generated{*(e.opening ? opening_cast_gen() : cast_gen()), {}};
    generated.steps = e.opening ? *opening_gen(generated.cast)
                                : *rc::state::gen::commands(generated.cast, &step_gen);
    // RapidCheck runs a failing history again to learn its shrinks; kez would only fail the same
    // way again, at the cost of the whole history.
    if (e.mode == Mode::shrinking && e.shortest && generated.same_as(*e.shortest)) {
        std::rethrow_exception(e.last_failure);
    }
    std::optional<Clock::time_point> stop_at;
    if (e.mode == Mode::exploring) stop_at = e.stop_exploring;
    if (e.mode == Mode::shrinking) stop_at = e.stop_shrinking;
    try {
        run_steps(e, generated, stop_at);
    } catch (...) {
        if (e.mode == Mode::exploring) {
            e.mode = Mode::shrinking;
            e.found_after = Clock::now();
            e.first_failing_steps = generated.steps.size();
            e.stop_shrinking = Clock::now() + e.shrink_budget;
        }
        if (e.mode == Mode::replaying) {
            e.replay_failure = std::current_exception();
        } else {
            e.last_failure = std::current_exception();
            e.shortest = std::move(generated);
        }
        throw;
    }
    if (e.mode == Mode::exploring) {
        if (!e.opening_steps_of) ++e.histories;  // an opening cut short is no history run
        e.steps += e.log.size();
        for (const StepRecord& step : e.log) {
            e.kez_runs += step.runs;
            e.kez_time += step.kez_time;
        }
    }
}

std::string listed_steps(const std::vector<StepRecord>& log) {
    std::string text;
    for (std::size_t i = 0; i < log.size(); ++i) {
        text += "  " + std::to_string(i + 1) + ". " + log[i].description;
        if (log[i].runs == 1) {
            text += "  [kez run " + std::to_string(log[i].first_run) + "]";
        } else if (log[i].runs > 1) {
            text += "  [kez runs " + std::to_string(log[i].first_run) + " to " +
                    std::to_string(log[i].first_run + log[i].runs - 1) + "]";
        }
        text += "\n";
    }
    return text;
}

// What a failed history threw, as its report says it.
std::string failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const harness::CheckFailure& f) {
        return f.text();
    } catch (const std::exception& f) {
        return std::string("a step could not be carried out: ") + f.what();
    } catch (...) {
        return "an unknown exception";
    }
}

// Throws the replayed history's failure with the history around it; when it passed, fails the
// case saying so if it had failed before (`how_found` is not empty), else prints it.
void report_replay(const Exploration& e, const std::string& code, const std::string& how_found) {
    const std::string replay_line =
        "replay this history: " + support::program_name() + " --replay " + code;
    if (!e.replay_failure) {
        if (how_found.empty()) {
            std::cout << support::program_name() << ": the history passed:\n"
                      << listed_steps(e.log) << std::flush;
            return;
        }
        std::string found_failure;
        if (e.last_failure) {
            found_failure = "when it was found, it failed with:\n" +
                            text::indented(failure_text(e.last_failure), "  ");
        }
        harness::fail("a history broke the contract " + how_found +
                      ", but passed when it ran again:\n" + listed_steps(e.log) + found_failure +
                      replay_line);
    }
    const std::string history = "the contract broke at step " + std::to_string(e.log.size()) +
                                " of this history" + how_found + ":\n" + listed_steps(e.log) + "\n";
    try {
        std::rethrow_exception(e.replay_failure);
    } catch (const harness::CheckFailure& f) {
        throw harness::CheckFailure(history + f.text() + "\n\n" + replay_line, f.where());
    } catch (const std::exception& f) {
        throw support::StepError(history + "a step could not be carried out",
                                 std::string(f.what()) + "\n\n" + replay_line);
    }
}

// --replay: runs the history of `code` once, recorded, as RapidCheck makes it again.
void replay(Exploration& e, const std::string& code) {
    e.mode = Mode::replaying;
    e.replay_failure = nullptr;
    e.opening = code.starts_with(opening_prefix);
    replay_history([&e] { run_history(e); }, code);
    report_replay(e, code, "");
}

// Runs the shortest failing history once more with its kez runs recorded, straight from what was
// generated: RapidCheck's own replay would walk the whole path its shrinking took, running a
// history at every turn, which no time limit covers.
void run_for_the_record(Exploration& e, const std::string& code, const std::string& how_found) {
    e.mode = Mode::replaying;
    e.replay_failure = nullptr;
    // A history whose commands overlap may need a few tries to go the failing way again.
    for (int i = 0; i < 3 && !e.replay_failure && e.shortest; ++i) {
        support::CaseRecord::of(e.context).forget();
        try {
            run_steps(e, *e.shortest, std::nullopt);
        } catch (...) {
            e.replay_failure = std::current_exception();
        }
    }
    report_replay(e, code, how_found);
}

// The default budget explores about 40 histories of a kez that starts in milliseconds; a run that
// found nothing in fewer than this many has looked at little.
constexpr std::size_t thorough_histories = 30;

// For a run the budget cut short of a thorough one: how little it explored, what a kez run cost,
// and the budget that would have made it thorough. Empty for a thorough run.
std::string light_run_note(const Exploration& e, double seconds) {
    if (e.histories >= thorough_histories && !e.opening_steps_of) return {};
    std::ostringstream note;
    note << "a light run: ";
    // A history as long as the opening so far, for the budget below.
    double histories_run = static_cast<double>(e.histories);
    if (e.opening_steps_of) {
        const auto [run, of] = *e.opening_steps_of;
        note << "the budget ran out after " << run << " of the opening's " << of
             << " steps (the history that tries every rule)";
        histories_run = static_cast<double>(std::max<std::size_t>(run, 1)) / of;
    } else {
        note << "only " << plural(e.histories, "history", "histories");
    }
    note << " in " << seconds << " s";
    if (e.kez_runs > 0) {
        const double runs = static_cast<double>(e.kez_runs);
        const double run_ms = seconds * 1000 / runs;
        const double kez_ms = std::chrono::duration<double, std::milli>(e.kez_time).count() / runs;
        note << "; a kez run took " << static_cast<long>(run_ms) << " ms on average (kez itself "
             << static_cast<long>(kez_ms) << " ms, the suite's sandboxes, seeding and checks "
             << static_cast<long>(std::max(run_ms - kez_ms, 0.0)) << " ms)";
    }
    const double per_history = seconds / std::max(histories_run, 1e-3);
    const auto budget = static_cast<long>(std::ceil(per_history * thorough_histories / 10)) * 10;
    note << "; --budget " << budget << " would give about " << thorough_histories << " histories";
    return note.str();
}

std::uint64_t fresh_seed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

void explore(const Settings& settings, harness::CaseContext& context) {
    Exploration e(context);
    e.shrink_budget = settings.shrink_budget;
    if (settings.replay) {
        replay(e, *settings.replay);
        return;
    }
    const std::uint64_t seed = settings.seed.value_or(fresh_seed());
    std::cout << support::program_name() << ": seed " << seed
              << " (run these histories again with --seed " << seed << ")\n"
              << std::flush;
    const Clock::time_point start = Clock::now();
    e.stop_exploring = start + settings.budget;
    std::optional<std::string> failure;  // the replay code of the shrunk history
    {
        const support::CaseRecord::Paused quiet(support::CaseRecord::of(context));
        // Batches of a few histories, each from its own seed, so the budget is looked at often
        // and every batch ramps the histories' size up from short to long.
        std::mt19937_64 seeds(seed);
        // The opening first: one history that puts every rule to the test.
        e.opening = true;
        BatchResult opening =
            check_batch([&e] { run_history(e); }, Batch{seeds(), 40, 1}, [&e] { ++e.shrinks; });
        e.opening = false;
        if (opening.failure) failure = std::string(opening_prefix) + *opening.failure;
        if (opening.error) throw support::StepError("RapidCheck failed", *opening.error);
        while (
            !failure && Clock::now() < e.stop_exploring &&
            (!settings.histories || e.histories < static_cast<std::size_t>(*settings.histories))) {
            Batch batch;
            batch.seed = seeds();
            batch.max_size = 40;
            batch.max_success =
                settings.histories
                    ? std::min(10, *settings.histories - static_cast<int>(e.histories))
                    : 10;
            BatchResult result =
                check_batch([&e] { run_history(e); }, batch, [&e] { ++e.shrinks; });
            if (result.failure) {
                failure = std::move(result.failure);
                break;
            }
            if (result.error) throw support::StepError("RapidCheck failed", *result.error);
        }
    }
    // After a failure, the time to find it: shrinking is not exploring.
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                             (failure ? e.found_after : Clock::now()) - start)
                             .count() /
                         1000.0;
    harness::clear_status();
    std::ostringstream summary;
    summary << plural(e.histories, "history", "histories") << " ("
            << plural(e.steps, "step", "steps") << ") kept the contract in " << seconds << " s";
    if (!failure) {
        // Where the time went: a slow run is a slow kez, or the suite's own work.
        std::cout << support::program_name() << ": " << summary.str() << ", "
                  << std::round(std::chrono::duration<double>(e.kez_time).count() * 10) / 10
                  << " s of it in kez runs\n"
                  << std::flush;
        // A run the user bounded with --histories is as long as they asked for.
        const std::string light = settings.histories ? "" : light_run_note(e, seconds);
        if (!light.empty()) context.add_note(light);
        return;
    }
    std::ostringstream found;
    if (failure->starts_with(opening_prefix)) {
        found << "found by the opening, the history that tries every rule, in " << seconds << " s";
    } else {
        found << "found after " << summary.str();
    }
    std::string how_found = " (" + found.str() + " with seed " + std::to_string(seed) +
                            "; shrunk from " + plural(e.first_failing_steps, "step", "steps") +
                            " by " + plural(e.shrinks, "shrink", "shrinks");
    if (e.shrinking_cut_short) {
        how_found += ", then shrinking stopped after " +
                     std::to_string(settings.shrink_budget.count()) +
                     " s: the shortest failing history found so far";
    }
    how_found += ")";
    run_for_the_record(e, *failure, how_found);
}

}  // namespace kez_explore
