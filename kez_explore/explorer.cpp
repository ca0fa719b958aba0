#include "explorer.hpp"

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <utility>

#include "harness/check.hpp"
#include "harness/status_line.hpp"
#include "history.hpp"
#include "history_pool.hpp"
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

// Generating: histories are made for the threads that run them (exploring); finding: the batch of
// a history that failed is made again up to it, so RapidCheck can shrink it; making: shrink
// candidates are made, to be run side by side (ShrinkAhead).
enum class Mode { generating, exploring, finding, shrinking, making, replaying };

using Steps = rc::state::Commands<Step>;

// A history as RapidCheck generated it: enough to run it again without RapidCheck.
struct GeneratedHistory {
    Cast cast;
    Steps steps;

    // The same history: the same cast and the very same step objects, as RapidCheck hands back a
    // history it made before.
    bool same_as(const GeneratedHistory& other) const {
        return same_cast(other) && steps == other.steps;
    }
    // A history made again from the same seed: the same cast, and steps that show the same.
    bool made_again_as(const GeneratedHistory& other) const {
        return same_cast(other) && shown(steps) == shown(other.steps);
    }

  private:
    bool same_cast(const GeneratedHistory& other) const {
        return cast.agents == other.cast.agents && cast.sessions == other.cast.sessions &&
               cast.late == other.cast.late;
    }
    static std::string shown(const Steps& steps) {
        std::ostringstream text;
        for (const StepPtr& step : steps) {
            step->show(text);
            text << '\n';
        }
        return text.str();
    }
};

// Where a history came from: the batch RapidCheck made it in, and which of the batch's histories
// it was, counted from 0.
struct Origin {
    Batch batch;
    bool opening = false;
    std::size_t place = 0;
};

struct Job {
    GeneratedHistory history;
    Origin origin;
    std::size_t number = 0;  // in the order the histories were handed to the pool
};

// What each thread that runs histories keeps of its own: the context of the histories' sandboxes
// and kez runs, which records nothing (only the history run for the report is recorded).
struct WorkerContext {
    explicit WorkerContext(harness::KeepSandbox keep) : context(keep) {}
    harness::CaseContext context;
    support::CaseRecord::Paused quiet{support::CaseRecord::of(context)};
};

// What the property shares with the run around it.
struct Exploration {
    explicit Exploration(harness::CaseContext& context) : context(context) {}

    harness::CaseContext& context;  // of the explorer's case: its record is the report's
    std::atomic<Mode> mode = Mode::generating;  // read by the progress line on every thread
    Clock::time_point stop_exploring;
    Clock::time_point stop_shrinking;
    std::chrono::seconds shrink_budget{};
    std::size_t threads = 1;
    bool opening = false;  // the history RapidCheck makes now is the opening's (opening.hpp)
    std::vector<GeneratedHistory> generated;  // while generating or making: the histories so far

    // Counted by the threads that run histories, under `counting`.
    std::mutex counting;
    std::size_t histories = 0, steps = 0;
    std::size_t kez_runs = 0;              // of the histories that kept the contract
    std::chrono::nanoseconds kez_time{0};  // the time those runs took
    std::chrono::nanoseconds run_time{0};  // the time those histories took, each on its thread
    // Set when the budget ran out before the opening was done: how far it came.
    std::optional<std::pair<std::size_t, std::size_t>> opening_steps_of;
    // When each failing history failed, by its number in the order the histories were made.
    std::map<std::size_t, Clock::time_point> failed_at;
    std::atomic<std::size_t> steps_begun{0};  // for the progress line

    // Finding and shrinking the failing history.
    GeneratedHistory found;  // the failing history, as its thread ran it
    std::size_t found_place = 0;
    std::size_t calls = 0;                // histories RapidCheck made so far while finding
    std::atomic<std::size_t> shrinks{0};  // read by the progress line on every thread
    std::size_t first_failing_steps = 0;
    Clock::time_point found_after;
    // A candidate was passed over, or stopped, for time.
    std::atomic<bool> shrinking_cut_short = false;
    // The verdict of the candidate RapidCheck runs the property on now, when it was tried ahead.
    const Verdict* decided = nullptr;
    // What each thread that tries shrink candidates keeps of its own, as while exploring.
    std::vector<std::unique_ptr<WorkerContext>> shrink_contexts;
    std::vector<StepRecord> log;        // the steps of the history that runs now on this thread
    std::exception_ptr replay_failure;  // what the replayed history threw
    std::exception_ptr last_failure;    // what the shortest failing history threw while shrinking
    // The shortest failing history so far: RapidCheck keeps a failing candidate as the one to
    // shrink further, so the last one to fail is the one it reports.
    std::optional<GeneratedHistory> shortest;
    // Set once the history found is made again: RapidCheck runs the property next to learn its
    // shrinks.
    bool learning_found_shrinks = false;
};

// The live line on a terminal (nothing elsewhere): how far the run has come, and how long it may
// still take. From any thread.
void show_progress(Exploration& e) {
    const bool shrinking = e.mode == Mode::shrinking;
    const Clock::time_point until = shrinking ? e.stop_shrinking : e.stop_exploring;
    const auto left = std::chrono::ceil<std::chrono::seconds>(
        std::max(Clock::duration::zero(), until - Clock::now()));
    std::string text = support::program_name() + ": ";
    if (shrinking) {
        text += "shrinking a failing history, " + plural(e.shrinks.load(), "shrink", "shrinks");
    } else {
        std::size_t histories = 0;
        {
            const std::lock_guard lock(e.counting);
            histories = e.histories;
        }
        text += plural(histories, "history", "histories") + ", " +
                plural(e.steps_begun.load(), "step", "steps");
    }
    harness::show_status(text + ", " + std::to_string(left.count()) + " s left");
}

// Runs one history on this thread, in a fresh sandbox, for shrinking or for the report; throws
// what the failing step threw.
void run_steps(Exploration& e, const GeneratedHistory& generated,
               std::optional<Clock::time_point> stop_at) {
    e.log.clear();
    std::function<void()> progress;
    if (e.mode == Mode::shrinking) progress = [&e] { show_progress(e); };
    std::function<bool()> stop;
    if (stop_at) stop = [at = *stop_at] { return Clock::now() >= at; };
    History history(e.context, generated.cast, e.log, std::move(stop), std::move(progress));
    rc::state::runAll(generated.steps, generated.cast, history);
    if (e.mode == Mode::shrinking && history.stopped_early()) e.shrinking_cut_short = true;
}

// Runs the history of `job` on a thread of the pool, counting it when it kept the contract;
// throws what the failing step threw.
void explore_one(Exploration& e, harness::CaseContext& context, const Job& job,
                 const HistoryPool::Worker& worker) {
    if (Clock::now() >= e.stop_exploring || worker.stopped()) return;
    std::vector<StepRecord> log;
    const Clock::time_point started = Clock::now();
    std::optional<History> history;
    try {
        history.emplace(
            context, job.history.cast, log,
            [&e, &worker] { return Clock::now() >= e.stop_exploring || worker.stopped(); },
            [&e] {
                ++e.steps_begun;
                show_progress(e);
            },
            worker.stopped);
        rc::state::runAll(job.history.steps, job.history.cast, *history);
    } catch (...) {
        const std::lock_guard lock(e.counting);
        e.failed_at[job.number] = Clock::now();
        throw;
    }
    const std::lock_guard lock(e.counting);
    const bool opening_cut_short = job.origin.opening && history->stopped_early();
    if (opening_cut_short) e.opening_steps_of = {log.size(), job.history.steps.size()};
    if (!opening_cut_short) ++e.histories;  // an opening cut short is no history run
    e.steps += log.size();
    e.run_time += Clock::now() - started;
    for (const StepRecord& step : log) {
        e.kez_runs += step.runs;
        e.kez_time += step.kez_time;
    }
}

// The property RapidCheck checks: makes a history, and runs it unless it is only being made.
void run_history(Exploration& e) {
    GeneratedHistory generated{*(e.opening ? opening_cast_gen() : cast_gen()), {}};
    generated.steps = e.opening ? *opening_gen(generated.cast)
                                : *rc::state::gen::commands(generated.cast, &step_gen);
    if (e.mode == Mode::generating || e.mode == Mode::making) {
        e.generated.push_back(std::move(generated));
        return;
    }
    if (e.mode == Mode::finding) {
        // The histories before the failing one kept the contract when they ran.
        if (e.calls++ < e.found_place) return;
        // The same seed makes the same history; should it not, it runs, and shrinks from there.
        if (generated.made_again_as(e.found)) {
            e.mode = Mode::shrinking;
            e.shortest = std::move(generated);
            e.learning_found_shrinks = true;
            std::rethrow_exception(e.last_failure);
        }
        e.mode = Mode::shrinking;
    }
    // A candidate tried ahead, side by side with others, fails or passes as it did then.
    if (e.mode == Mode::shrinking && e.decided && e.decided->has_value()) {
        if (!**e.decided) return;
        e.last_failure = **e.decided;
        e.shortest = std::move(generated);
        std::rethrow_exception(e.last_failure);
    }
    const Clock::time_point now = Clock::now();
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
    // RapidCheck runs a failing history again to learn its shrinks; kez would only fail the same
    // way again, at the cost of the whole history. The history found is made afresh from its seed
    // for that, as it was for finding it.
    const bool learning_found_shrinks = std::exchange(e.learning_found_shrinks, false);
    if (e.mode == Mode::shrinking && e.shortest &&
        (generated.same_as(*e.shortest) ||
         (learning_found_shrinks && generated.made_again_as(*e.shortest)))) {
        std::rethrow_exception(e.last_failure);
    }
    std::optional<Clock::time_point> stop_at;
    if (e.mode == Mode::shrinking) stop_at = e.stop_shrinking;
    try {
        run_steps(e, generated, stop_at);
    } catch (...) {
        if (e.mode == Mode::replaying) {
            e.replay_failure = std::current_exception();
        } else {
            e.last_failure = std::current_exception();
            e.shortest = std::move(generated);
        }
        throw;
    }
}

// The histories of one batch, made as RapidCheck would run them, none of them run.
std::vector<GeneratedHistory> generate(Exploration& e, const Batch& batch, bool opening) {
    e.mode = Mode::generating;
    e.opening = opening;
    e.generated.clear();
    const BatchResult result = check_batch([&e] { run_history(e); }, batch, [] {});
    e.opening = false;
    if (result.error) throw support::StepError("RapidCheck failed", *result.error);
    return std::move(e.generated);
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
        const double run_ms = std::chrono::duration<double, std::milli>(e.run_time).count() / runs;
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

// Runs the opening and then random histories on `e.threads` threads, until the budget or the
// number of histories is spent or a history fails; the failure first in the order the histories
// were made, with the job that made it.
std::optional<std::pair<Job, std::exception_ptr>> explore_in_parallel(Exploration& e,
                                                                      const Settings& settings,
                                                                      std::uint64_t seed) {
    std::vector<std::unique_ptr<WorkerContext>> contexts;
    for (std::size_t i = 0; i < e.threads; ++i) {
        contexts.push_back(std::make_unique<WorkerContext>(e.context.keep_sandbox()));
    }
    std::vector<Job> jobs;  // every history handed to the pool, by its number
    HistoryPool pool(e.threads);
    const auto add = [&](Job job) {
        job.number = jobs.size();
        jobs.push_back(std::move(job));
        e.mode = Mode::exploring;
        // The pool runs the job after `jobs` may have grown: it keeps a copy of its own.
        return pool.add([&e, &contexts, job = jobs.back()](const HistoryPool::Worker& worker) {
            explore_one(e, contexts.at(worker.number)->context, job, worker);
        });
    };
    // Batches of a few histories, each from its own seed, so the budget is looked at often and
    // every batch ramps the histories' size up from short to long.
    std::mt19937_64 seeds(seed);
    // The opening first: one history that puts every rule to the test.
    const Batch opening{seeds(), 40, 1};
    bool more = add(Job{std::move(generate(e, opening, true).at(0)), Origin{opening, true, 0}});
    // The opening counts as one of --histories.
    const std::size_t random_histories = settings.histories
                                             ? static_cast<std::size_t>(*settings.histories) - 1
                                             : std::numeric_limits<std::size_t>::max();
    for (std::size_t made = 0; more && made < random_histories;) {
        if (Clock::now() >= e.stop_exploring) break;
        Batch batch;
        batch.seed = seeds();
        batch.max_size = largest_history_size;
        batch.max_success = static_cast<int>(std::min<std::size_t>(10, random_histories - made));
        std::vector<GeneratedHistory> histories = generate(e, batch, false);
        for (std::size_t place = 0; more && place < histories.size(); ++place, ++made) {
            more = add(Job{std::move(histories[place]), Origin{batch, false, place}});
        }
    }
    std::optional<HistoryPool::Failure> failure = pool.finish();
    if (!failure) return std::nullopt;
    const std::lock_guard lock(e.counting);
    e.found_after = e.failed_at.at(failure->index);
    return std::pair{std::move(jobs.at(failure->index)), failure->what};
}

// Makes the shrink candidates of `make` (ShrinkAhead) and runs their histories side by side, each
// on a thread and in a sandbox of its own. A candidate that fails stops those after it: RapidCheck
// keeps the first that fails and never asks for the others.
std::vector<Verdict> try_side_by_side(Exploration& e,
                                      const std::vector<std::function<void()>>& make) {
    std::vector<Verdict> verdicts(make.size());
    if (Clock::now() >= e.stop_shrinking) return verdicts;
    std::vector<GeneratedHistory> candidates;
    {
        e.mode = Mode::making;
        e.generated.clear();
        struct Back {
            Exploration& e;
            ~Back() { e.mode = Mode::shrinking; }
        } back{e};
        for (const std::function<void()>& candidate : make) candidate();
        candidates = std::move(e.generated);
    }
    if (candidates.size() != make.size()) return std::vector<Verdict>(make.size());
    HistoryPool pool(std::min(e.shrink_contexts.size(), candidates.size()));
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const bool added = pool.add([&e, &candidates, &verdicts,
                                     i](const HistoryPool::Worker& worker) {
            std::vector<StepRecord> log;
            try {
                History history(
                    e.shrink_contexts.at(worker.number)->context, candidates[i].cast, log,
                    [&e, &worker] { return Clock::now() >= e.stop_shrinking || worker.stopped(); },
                    [&e] { show_progress(e); }, worker.stopped);
                rc::state::runAll(candidates[i].steps, candidates[i].cast, history);
                // Stopped for a candidate before it that failed: RapidCheck will not ask for it.
                if (worker.stopped()) return;
                if (history.stopped_early()) e.shrinking_cut_short = true;
                verdicts[i] = std::exception_ptr();
            } catch (...) {
                if (!worker.stopped()) verdicts[i] = std::current_exception();
                throw;
            }
        });
        if (!added) break;
    }
    pool.finish();
    return verdicts;
}

// Shrinks the failing history of `job`: RapidCheck makes its batch again, up to it, and shrinks it
// from there, trying its candidates `e.threads` at a time. The replay code of the shortest failing
// history found.
std::string shrink(Exploration& e, const Job& job, std::exception_ptr failure) {
    e.mode = Mode::finding;
    e.found = job.history;
    e.found_place = job.origin.place;
    e.calls = 0;
    e.first_failing_steps = job.history.steps.size();
    e.stop_shrinking = Clock::now() + e.shrink_budget;
    e.last_failure = std::move(failure);
    e.opening = job.origin.opening;
    for (std::size_t i = e.shrink_contexts.size(); i < e.threads; ++i) {
        e.shrink_contexts.push_back(std::make_unique<WorkerContext>(e.context.keep_sandbox()));
    }
    ShrinkAhead ahead;
    ahead.window = e.threads;
    ahead.try_ahead = [&e](const std::vector<std::function<void()>>& make) {
        return try_side_by_side(e, make);
    };
    ahead.decided = [&e](const Verdict* verdict) { e.decided = verdict; };
    const BatchResult result =
        check_batch([&e] { run_history(e); }, job.origin.batch, [&e] { ++e.shrinks; }, ahead);
    e.opening = false;
    if (result.error) throw support::StepError("RapidCheck failed", *result.error);
    if (!result.failure) {
        // Made again from its seed, the history kept the contract: kez went another way this time.
        throw support::StepError(
            "a history broke the contract, but its seed made one that kept it when it was made "
            "again for shrinking",
            "when it was found, it failed with:\n" +
                text::indented(failure_text(e.last_failure), "  "));
    }
    return job.origin.opening ? encode_replay(decode_replay(*result.failure), true)
                              : *result.failure;
}

void explore(const Settings& settings, harness::CaseContext& context) {
    Exploration e(context);
    e.shrink_budget = settings.shrink_budget;
    e.threads = settings.threads;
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
        std::optional<std::pair<Job, std::exception_ptr>> found =
            explore_in_parallel(e, settings, seed);
        if (found) failure = shrink(e, found->first, found->second);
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
        const auto tenths = [](std::chrono::nanoseconds t) {
            return std::round(std::chrono::duration<double>(t).count() * 10) / 10;
        };
        std::cout << support::program_name() << ": " << summary.str();
        if (e.threads == 1) {
            std::cout << ", " << tenths(e.kez_time) << " s of it in kez runs\n";
        } else {
            std::cout << " on " << e.threads << " threads, " << tenths(e.kez_time) << " s of their "
                      << tenths(e.run_time) << " s in kez runs\n";
        }
        std::cout << std::flush;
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
                            " by " + plural(e.shrinks.load(), "shrink", "shrinks");
    if (e.shrinking_cut_short) {
        how_found += ", then shrinking stopped after " +
                     std::to_string(settings.shrink_budget.count()) +
                     " s: the shortest failing history found so far";
    }
    how_found += ")";
    run_for_the_record(e, *failure, how_found);
}

}  // namespace kez_explore
