#include "shrinking.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "failure_report.hpp"
#include "history_pool.hpp"
#include "replay_code.hpp"
#include "support/step_error.hpp"
#include "text/lines.hpp"

namespace kez_explore {
namespace {

// What the property RapidCheck checks does with each history it makes: the phase below, or, while
// candidates are made to be tried ahead, keep it.
using Phase = std::function<void(GeneratedHistory)>;

class Shrinking {
  public:
    Shrinking(harness::CaseContext& context, const Job& job, std::exception_ptr failure,
              std::size_t threads, std::chrono::seconds budget, Progress& progress)
        : context_(context), job_(job), progress_(progress) {
        shrunk_.failure = std::move(failure);
        progress_.stop_shrinking = Clock::now() + budget;
        for (std::size_t i = 0; i < threads; ++i) {
            side_contexts_.push_back(std::make_unique<WorkerContext>(context.keep_sandbox()));
        }
    }

    Shrunk run() {
        Phase phase = [this](GeneratedHistory made) { take(std::move(made)); };
        current_ = &phase;
        ShrinkAhead ahead;
        ahead.window = side_contexts_.size();
        ahead.try_ahead = [this](const std::vector<std::function<void()>>& make) {
            return try_side_by_side(make);
        };
        ahead.decided = [this](const Verdict* verdict) { decided_ = verdict; };
        const BatchResult result =
            check_batch([this] { (*current_)(make_history(job_.origin.opening_part)); },
                        job_.origin.batch, [this] { ++progress_.shrinks; }, ahead);
        if (result.error) throw support::StepError("RapidCheck failed", *result.error);
        if (!result.failure) {
            // Made again from its seed, the history kept the contract: kez went another way.
            throw support::StepError(
                "a history broke the contract, but its seed made one that kept it when it was "
                "made again for shrinking",
                "when it was found, it failed with:\n" +
                    text::indented(failure_text(shrunk_.failure), "  "));
        }
        shrunk_.replay_code = job_.origin.opening_part
                                  ? opening_code(*job_.origin.opening_part, *result.failure)
                                  : *result.failure;
        shrunk_.cut_short = shrunk_.cut_short || cut_short_;
        return std::move(shrunk_);
    }

  private:
    // The property, on the history RapidCheck made: first finding the failing history again (the
    // ones before it kept the contract when they ran), then each shrink candidate.
    void take(GeneratedHistory made) {
        if (finding_) {
            if (calls_++ < job_.origin.place) return;
            finding_ = false;
            progress_.shrinking = true;
            // The same seed makes the same history; should it not, it runs, and shrinks from
            // there. RapidCheck runs the failing history next to learn its shrinks: kez would only
            // fail the same way again, at the cost of the whole history.
            if (made.made_again_as(job_.history)) {
                shrunk_.shortest = std::move(made);
                learning_found_shrinks_ = true;
                std::rethrow_exception(shrunk_.failure);
            }
        }
        // A candidate tried ahead, side by side with others, fails or passes as it did then.
        if (decided_ && decided_->has_value()) {
            if (!**decided_) return;
            failed(std::move(made), **decided_);
        }
        // Out of time: every further candidate passes, so the shortest so far stands.
        if (Clock::now() >= progress_.stop_shrinking) {
            cut_short_ = true;
            return;
        }
        const bool learning = std::exchange(learning_found_shrinks_, false);
        if (shrunk_.shortest && (made.same_as(*shrunk_.shortest) ||
                                 (learning && made.made_again_as(*shrunk_.shortest)))) {
            std::rethrow_exception(shrunk_.failure);
        }
        HistoryOutcome outcome = run_history(context_, made, limits(nullptr));
        if (outcome.failure) failed(std::move(made), outcome.failure);
        if (outcome.stopped_early) cut_short_ = true;
    }

    [[noreturn]] void failed(GeneratedHistory made, std::exception_ptr failure) {
        shrunk_.failure = std::move(failure);
        shrunk_.shortest = std::move(made);
        std::rethrow_exception(shrunk_.failure);
    }

    HistoryLimits limits(const HistoryPool::Worker* worker) {
        HistoryLimits l;
        l.stop = [this, worker] {
            return Clock::now() >= progress_.stop_shrinking || (worker && worker->stopped());
        };
        l.before_step = [this] { progress_.show(); };
        if (worker) l.abandoned = worker->stopped;
        return l;
    }

    // Makes the shrink candidates of `make` and runs their histories side by side, each on a
    // thread and in a sandbox of its own. A candidate that fails stops those after it: RapidCheck
    // keeps the first that fails and never asks for the others.
    std::vector<Verdict> try_side_by_side(const std::vector<std::function<void()>>& make) {
        std::vector<Verdict> verdicts(make.size());
        if (Clock::now() >= progress_.stop_shrinking) return verdicts;
        std::vector<GeneratedHistory> candidates;
        Phase keep = [&candidates](GeneratedHistory made) {
            candidates.push_back(std::move(made));
        };
        Phase* const shrinking = std::exchange(current_, &keep);
        try {
            for (const std::function<void()>& candidate : make) candidate();
        } catch (...) {
            current_ = shrinking;
            throw;
        }
        current_ = shrinking;
        if (candidates.size() != make.size()) return verdicts;
        HistoryPool pool(std::min(side_contexts_.size(), candidates.size()));
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const bool added =
                pool.add([this, &candidates, &verdicts, i](const HistoryPool::Worker& worker) {
                    HistoryOutcome outcome = run_history(side_contexts_.at(worker.number)->context,
                                                         candidates[i], limits(&worker));
                    // Stopped for a candidate before it that failed: RapidCheck will not ask for
                    // it.
                    if (worker.stopped()) return;
                    if (outcome.failure) {
                        verdicts[i] = outcome.failure;
                        std::rethrow_exception(outcome.failure);
                    }
                    if (outcome.stopped_early) cut_short_ = true;
                    verdicts[i] = std::exception_ptr();
                });
            if (!added) break;
        }
        pool.finish();
        return verdicts;
    }

    harness::CaseContext& context_;
    const Job& job_;
    Progress& progress_;
    std::vector<std::unique_ptr<WorkerContext>> side_contexts_;
    Phase* current_ = nullptr;
    Shrunk shrunk_;
    bool finding_ = true;
    std::size_t calls_ = 0;  // histories RapidCheck made so far while finding
    // Set once the history found is made again: RapidCheck runs the property next to learn its
    // shrinks.
    bool learning_found_shrinks_ = false;
    std::atomic<bool> cut_short_ = false;
    // The verdict of the candidate RapidCheck runs the property on now, when it was tried ahead.
    const Verdict* decided_ = nullptr;
};

}  // namespace

Shrunk shrink(harness::CaseContext& context, const Job& job, std::exception_ptr failure,
              std::size_t threads, std::chrono::seconds budget, Progress& progress) {
    return Shrinking(context, job, std::move(failure), threads, budget, progress).run();
}

}  // namespace kez_explore
