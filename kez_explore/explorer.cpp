#include "explorer.hpp"

#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "failure_report.hpp"
#include "generated_history.hpp"
#include "harness/status_line.hpp"
#include "history_pool.hpp"
#include "opening.hpp"
#include "progress.hpp"
#include "rapidcheck_internals.hpp"
#include "replay_code.hpp"
#include "shrinking.hpp"
#include "summary.hpp"
#include "support/case_record.hpp"
#include "support/step_error.hpp"
#include "support/suite_entry.hpp"
#include "text/lines.hpp"

namespace kez_explore {
namespace {

using text::plural;

// What the exploring shares with the threads that run its histories.
struct Exploration {
    Exploration(const Settings& settings, harness::CaseContext& context)
        : settings(settings), context(context) {}

    const Settings& settings;
    harness::CaseContext& context;  // of the explorer's case: its record is the report's
    Tally tally;
    Progress progress{tally};
};

// The histories of one batch, made as RapidCheck would run them, none of them run.
std::vector<GeneratedHistory> generate(const Batch& batch, std::optional<std::size_t> opening) {
    std::vector<GeneratedHistory> made;
    const BatchResult result =
        check_batch([&] { made.push_back(make_history(opening)); }, batch, [] {});
    if (result.error) throw support::StepError("RapidCheck failed", *result.error);
    return made;
}

// Runs the history of `job` on a thread of the pool, counting it when it kept the contract;
// throws what the failing step threw.
void explore_one(Exploration& e, harness::CaseContext& context, const Job& job,
                 const HistoryPool::Worker& worker) {
    // The opening runs to its end whatever the budget: it is what tries every rule.
    const bool opening = job.origin.opening_part.has_value();
    const auto out_of_time = [&e, &worker, opening] {
        return (!opening && Clock::now() >= e.progress.stop_exploring) || worker.stopped();
    };
    if (out_of_time()) return;
    const HistoryOutcome outcome = run_history(context, job.history,
                                               {out_of_time,
                                                [&e] {
                                                    ++e.progress.steps_begun;
                                                    e.progress.show();
                                                },
                                                worker.stopped});
    if (outcome.failure) {
        e.tally.failed(job.number);
        std::rethrow_exception(outcome.failure);
    }
    e.tally.kept(outcome, opening);
}

// Runs the opening and then random histories on the history threads, until the budget or the
// number of histories is spent or a history fails; the failure first in the order the histories
// were made, with the job that made it.
std::optional<std::pair<Job, std::exception_ptr>> explore_in_parallel(Exploration& e,
                                                                      std::uint64_t seed) {
    std::vector<std::unique_ptr<WorkerContext>> contexts;
    for (std::size_t i = 0; i < e.settings.threads; ++i) {
        contexts.push_back(std::make_unique<WorkerContext>(e.context.keep_sandbox()));
    }
    std::vector<Job> jobs;  // every history handed to the pool, by its number
    HistoryPool pool(e.settings.threads);
    const auto add = [&](Job job) {
        job.number = jobs.size();
        jobs.push_back(std::move(job));
        // The pool runs the job after `jobs` may have grown: it keeps a copy of its own.
        return pool.add([&e, &contexts, job = jobs.back()](const HistoryPool::Worker& worker) {
            explore_one(e, contexts.at(worker.number)->context, job, worker);
        });
    };
    // Batches of a few histories, each from its own seed, so the budget is looked at often and
    // every batch ramps the histories' size up from short to long.
    std::mt19937_64 seeds(seed);
    // The opening first: its parts put every rule to the test, side by side.
    bool more = true;
    for (std::size_t part = 0; more && part < opening_parts; ++part) {
        const Batch opening{seeds(), largest_history_size, 1};
        more = add(Job{std::move(generate(opening, part).at(0)), Origin{opening, part, 0}});
    }
    // The opening counts as one of --histories.
    const std::size_t random_histories = e.settings.histories
                                             ? static_cast<std::size_t>(*e.settings.histories) - 1
                                             : std::numeric_limits<std::size_t>::max();
    for (std::size_t made = 0; more && made < random_histories;) {
        if (Clock::now() >= e.progress.stop_exploring) break;
        const Batch batch{seeds(), largest_history_size,
                          static_cast<int>(std::min<std::size_t>(10, random_histories - made))};
        std::vector<GeneratedHistory> histories = generate(batch, std::nullopt);
        for (std::size_t place = 0; more && place < histories.size(); ++place, ++made) {
            more = add(Job{std::move(histories[place]), Origin{batch, std::nullopt, place}});
        }
    }
    std::optional<HistoryPool::Failure> failure = pool.finish();
    if (!failure) return std::nullopt;
    return std::pair{std::move(jobs.at(failure->index)), failure->what};
}

double seconds_since(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count() / 1000.0;
}

// The summary line of a run that kept the contract, and its note when it was a light one.
void report_pass(const Exploration& e, Clock::time_point start) {
    const double seconds = seconds_since(start, Clock::now());
    const Counts counts = e.tally.counts();
    std::cout << support::program_name() << ": " << kept_the_contract(counts, seconds)
              << time_in_kez(counts, e.settings.threads) << "\n";
    if (e.settings.coverage) std::cout << coverage_table(counts.coverage);
    std::cout << std::flush;
    // A run the user bounded with --histories is as long as they asked for.
    const double opening_seconds =
        counts.opening_done ? seconds_since(start, *counts.opening_done) : seconds;
    const std::string light =
        e.settings.histories ? ""
                             : light_run_note(counts, seconds, e.settings.budget, opening_seconds);
    if (!light.empty()) e.context.add_note(light);
}

// " (found ... with seed 7; shrunk from 14 steps by 3 shrinks)", for the failure's report.
std::string how_found(const Exploration& e, const Shrunk& shrunk, std::size_t first_steps,
                      double seconds, std::uint64_t seed) {
    std::ostringstream found;
    if (const std::optional<std::size_t> part = opening_part_of(shrunk.replay_code)) {
        found << "found by part " << *part + 1 << " of the opening, the histories that try every "
              << "rule, in " << seconds << " s";
    } else {
        found << "found after " << kept_the_contract(e.tally.counts(), seconds);
    }
    found << " with seed " << seed << "; shrunk from " << plural(first_steps, "step", "steps")
          << " by " << plural(e.progress.shrinks.load(), "shrink", "shrinks");
    if (shrunk.cut_short) {
        found << ", then shrinking stopped after " << e.settings.shrink_budget.count()
              << " s: the shortest failing history found so far";
    }
    return " (" + found.str() + ")";
}

std::uint64_t fresh_seed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

void explore(const Settings& settings, harness::CaseContext& context) {
    if (settings.replay) return replay(context, *settings.replay);
    Exploration e(settings, context);
    const std::uint64_t seed = settings.seed.value_or(fresh_seed());
    std::cout << support::program_name() << ": seed " << seed
              << " (run these histories again with --seed " << seed << ")\n"
              << std::flush;
    const Clock::time_point start = Clock::now();
    e.progress.stop_exploring = start + settings.budget;
    std::optional<std::pair<Job, std::exception_ptr>> found;
    std::optional<Shrunk> shrunk;
    {
        const support::CaseRecord::Paused quiet(support::CaseRecord::of(context));
        found = explore_in_parallel(e, seed);
        if (found) {
            shrunk = shrink(context, found->first, found->second, settings.threads,
                            settings.shrink_budget, e.progress);
        }
    }
    harness::clear_status();
    if (!found) return report_pass(e, start);
    // The time to find the failure: shrinking is not exploring.
    const double seconds = seconds_since(start, e.tally.failed_at(found->first.number));
    run_for_the_record(context, shrunk->shortest.value_or(found->first.history), shrunk->failure,
                       shrunk->replay_code,
                       how_found(e, *shrunk, found->first.history.steps.size(), seconds, seed));
}

}  // namespace kez_explore
