/*
 * Runs a case body on a context made for that run and folds the way it ended into a CaseResult.
 * The handlers only note the failure; the result is filled in after the timing stops and the
 * context has given up its record and kept sandboxes.
 */
#include "case_body.hpp"

#include <exception>
#include <utility>

#include "harness/case_context.hpp"
#include "harness/check.hpp"
#include "harness/report_text.hpp"

namespace harness {

CaseContext::CaseContext(KeepSandbox keep, std::shared_ptr<detail::CaseWaiting> waiting)
    : keep_(keep), waiting_(std::move(waiting)) {}

CaseResult run_case_body(const Case& test_case, KeepSandbox keep,
                         std::shared_ptr<detail::CaseWaiting> waiting) {
    CaseResult result{test_case.name, Outcome::passed, {}, {}};
    CaseContext context(keep, std::move(waiting));
    const auto start = std::chrono::steady_clock::now();
    std::string failure;
    FailureKind kind = FailureKind::error;
    std::optional<SourcePlace> failed_at;
    // Cleared only when the body returns, so an exception with an empty message still counts as a
    // failure.
    bool body_failed = true;
    try {
        test_case.body(context);
        body_failed = false;
    } catch (const CheckFailure& f) {
        failure = f.text();
        kind = FailureKind::check;
        failed_at = SourcePlace{f.where().file_name(), f.where().line()};
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "case ended by an exception of unknown type";
    }
    result.duration = std::chrono::steady_clock::now() - start;
    std::string record = context.take_record();
    // Taken whatever the outcome, while the record is reported only for a failed case.
    result.kept_sandboxes = context.take_kept_sandboxes();

    if (body_failed) {
        result.outcome = Outcome::failed;
        result.failure_text = bounded_text(std::move(failure), failure_text_limit);
        result.failure_kind = kind;
        result.failed_at = std::move(failed_at);
        result.record = std::move(record);
    }
    return result;
}

}  // namespace harness
