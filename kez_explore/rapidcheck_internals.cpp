/*
 * Runs a property through RapidCheck's checker and turns the result into the explorer's own types.
 * Batches and replays share one helper, which files the property under property_id: a batch starts
 * from its seed, while a replay hands over a decoded record under that same id. A listener passes
 * on each accepted shrink while the check is still running.
 */
#include "rapidcheck_internals.hpp"

#include <rapidcheck.h>
#include <rapidcheck/detail/TestListenerAdapter.h>

#include <unordered_map>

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
    // Held by reference, so the callback must outlive the counter; it does, as the counter lives
    // only within one check_property call.
    const std::function<void()>& shrink_accepted_;
};

rc::detail::TestResult check_property(
    const std::function<void()>& property, const rc::detail::TestParams& params,
    const std::function<void()>& shrink_accepted,
    const std::unordered_map<std::string, rc::detail::Reproduce>& reproduce = {}) {
    ShrinkCounter listener(shrink_accepted);
    return rc::detail::checkProperty(rc::detail::toProperty([&property] { property(); }),
                                     rc::detail::TestMetadata{property_id, "kez histories"}, params,
                                     listener, reproduce);
}

}  // namespace

BatchResult check_batch(const std::function<void()>& property, const Batch& batch,
                        const std::function<void()>& shrink_accepted) {
    rc::detail::TestParams params;
    params.seed = batch.seed;
    params.maxSize = batch.max_size;
    params.maxSuccess = batch.max_success;
    const rc::detail::TestResult result = check_property(property, params, shrink_accepted);
    BatchResult outcome;
    rc::detail::FailureResult failure;
    // A match succeeds only for the alternative the result holds, so at most one of the two fields
    // is set.
    if (result.match(failure)) outcome.failure = encode_replay(failure.reproduce);
    rc::detail::Error error;
    if (result.match(error)) outcome.error = error.description;
    return outcome;
}

// A code that does not decode throws before the property runs. The check's result is dropped, so
// the caller learns the outcome only through what the property itself does.
void replay_history(const std::function<void()>& property, const std::string& code) {
    rc::detail::TestParams params;
    params.maxSuccess = 1;
    check_property(property, params, [] {}, {{property_id, decode_replay(code)}});
}

}  // namespace kez_explore
