/*
 * Runs the explorer's property through RapidCheck, on a batch of random histories or on one
 * recorded history; both ways meet in check_property. With a window above 1 the property is
 * wrapped by tried_ahead, whose shrinks come from a ShrinksAhead, which wraps its candidates in
 * tried_ahead again, so deeper levels of shrinking are tried ahead too. They share the caller's
 * one ShrinkAhead by pointer or reference, so it must outlive the RapidCheck call.
 */
#include "rapidcheck_internals.hpp"

#include <rapidcheck.h>
#include <rapidcheck/detail/TestListenerAdapter.h>

#include <deque>
#include <unordered_map>
#include <utility>

#include "replay_code.hpp"

namespace kez_explore {
namespace {

class ShrinkCounter : public rc::detail::TestListenerAdapter {
  public:
    explicit ShrinkCounter(const std::function<void()>& shrink_accepted)
        : shrink_accepted_(shrink_accepted) {}
    void onShrinkTried(const rc::detail::CaseDescription&, bool accepted) override {
        if (accepted) shrink_accepted_();
    }

  private:
    const std::function<void()>& shrink_accepted_;
};

using Candidate = rc::Shrinkable<rc::detail::CaseDescription>;

// Tells `ahead` the verdict of the candidate the property runs on while it lives.
class Decided {
  public:
    Decided(const ShrinkAhead& ahead, const Verdict& verdict) : ahead_(ahead) {
        ahead_.decided(&verdict);
    }
    // Runs also when the property throws, so the pointer is taken back before the verdict it
    // points to can go away. `decided` must not throw here: an exception leaving a destructor ends
    // the program.
    ~Decided() { ahead_.decided(nullptr); }
    Decided(const Decided&) = delete;
    Decided& operator=(const Decided&) = delete;

  private:
    const ShrinkAhead& ahead_;
};

Candidate tried_ahead(Candidate candidate, Verdict verdict, const ShrinkAhead* ahead);

// The shrinks of a candidate, tried `window` at a time as RapidCheck asks for the next one.
class ShrinksAhead {
  public:
    ShrinksAhead(rc::Seq<Candidate> shrinks, const ShrinkAhead* ahead)
        : shrinks_(std::move(shrinks)), ahead_(ahead) {}

    // With a window of 4 and 6 shrinks, the first call takes 4 from RapidCheck, the fifth takes
    // the last 2, and the seventh finds none and ends the sequence.
    rc::Maybe<Candidate> operator()() {
        if (ready_.empty()) try_next();
        if (ready_.empty()) return rc::Nothing;
        auto [candidate, verdict] = std::move(ready_.front());
        ready_.pop_front();
        return tried_ahead(std::move(candidate), std::move(verdict), ahead_);
    }

  private:
    void try_next() {
        std::vector<Candidate> next;
        while (next.size() < ahead_->window) {
            rc::Maybe<Candidate> candidate = shrinks_.next();
            if (!candidate) break;
            next.push_back(std::move(*candidate));
        }
        // These stay empty for a lone candidate, which gains nothing from being tried ahead, after
        // an exception, and when the number of verdicts found does not match the candidates.
        std::vector<Verdict> verdicts(next.size());
        if (next.size() > 1) {
            std::vector<std::function<void()>> make;
            // Each function refers into `next`, which must not change until try_ahead is back.
            for (const Candidate& candidate : next)
                make.emplace_back([&candidate] { candidate.value(); });
            // RapidCheck asks for candidates where nothing may throw; a verdict not found ahead
            // is found by running the candidate when RapidCheck gets to it.
            try {
                std::vector<Verdict> found = ahead_->try_ahead(make);
                if (found.size() == next.size()) verdicts = std::move(found);
            } catch (...) {
            }
        }
        for (std::size_t i = 0; i < next.size(); ++i) {
            ready_.emplace_back(std::move(next[i]), std::move(verdicts[i]));
        }
    }

    rc::Seq<Candidate> shrinks_;
    const ShrinkAhead* ahead_;
    std::deque<std::pair<Candidate, Verdict>> ready_;
};

Candidate tried_ahead(Candidate candidate, Verdict verdict, const ShrinkAhead* ahead) {
    return rc::shrinkable::lambda(
        [candidate, verdict, ahead] {
            const Decided decided(*ahead, verdict);
            return candidate.value();
        },
        [candidate, verdict, ahead] {
            // Declared outside the block so that the verdict is withdrawn before the sequence is
            // walked: the shrinks are other histories, and this verdict is not theirs.
            rc::Seq<Candidate> shrinks;
            {
                // RapidCheck runs the property again to learn a candidate's shrinks.
                const Decided decided(*ahead, verdict);
                shrinks = candidate.shrinks();
            }
            return rc::makeSeq<ShrinksAhead>(std::move(shrinks), ahead);
        });
}

rc::detail::TestResult check_property(
    const std::function<void()>& property, const rc::detail::TestParams& params,
    const std::function<void()>& shrink_accepted, const ShrinkAhead& ahead = {},
    const std::unordered_map<std::string, rc::detail::Reproduce>& reproduce = {}) {
    ShrinkCounter listener(shrink_accepted);
    rc::detail::Property checked = rc::detail::toProperty([&property] { property(); });
    // A default ShrinkAhead has empty functions, which throw when called, so a window of 1 must
    // leave the property unwrapped; replay_history relies on this.
    if (ahead.window > 1) {
        checked = rc::detail::Property([checked, &ahead](const rc::Random& random, int size) {
            // The history drawn first has not been tried ahead, so `decided` gets a pointer to an
            // empty verdict.
            return tried_ahead(checked(random, size), Verdict{}, &ahead);
        });
    }
    // RapidCheck looks for a record to reproduce under this id, so it must be the key
    // replay_history uses.
    return rc::detail::checkProperty(checked,
                                     rc::detail::TestMetadata{property_id, "kez histories"}, params,
                                     listener, reproduce);
}

}  // namespace

BatchResult check_batch(const std::function<void()>& property, const Batch& batch,
                        const std::function<void()>& shrink_accepted, const ShrinkAhead& ahead) {
    rc::detail::TestParams params;
    params.seed = batch.seed;
    params.maxSize = batch.max_size;
    params.maxSuccess = batch.max_success;
    const rc::detail::TestResult result = check_property(property, params, shrink_accepted, ahead);
    BatchResult outcome;
    rc::detail::FailureResult failure;
    if (result.match(failure)) outcome.failure = encode_replay(failure.reproduce);
    rc::detail::Error error;
    if (result.match(error)) outcome.error = error.description;
    return outcome;
}

// The result is dropped, so what the run showed must reach the caller through `property` itself. A
// code that cannot be read throws std::invalid_argument before the property runs.
void replay_history(const std::function<void()>& property, const std::string& code) {
    rc::detail::TestParams params;
    params.maxSuccess = 1;
    check_property(property, params, [] {}, {}, {{property_id, decode_replay(code)}});
}

}  // namespace kez_explore
