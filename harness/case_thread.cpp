#include "harness/case_thread.hpp"

#include <exception>

#include "harness/check.hpp"

namespace harness {

CaseResult run_case_body(const Case& test_case) {
    CaseResult result{test_case.name, Outcome::passed, {}, {}};
    if (test_case.attributes.ignored) {
        result.outcome = Outcome::ignored;
        return result;
    }
    const auto start = std::chrono::steady_clock::now();
    std::string failure;
    bool body_failed = true;
    try {
        test_case.body();
        body_failed = false;
    } catch (const CheckFailure& f) {
        failure = f.what();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "case ended by an exception of unknown type";
    }
    result.duration = std::chrono::steady_clock::now() - start;

    if (test_case.attributes.should_fail) {
        result.outcome = body_failed ? Outcome::passed : Outcome::failed;
        if (!body_failed) result.failure_text = "case was expected to fail but passed";
    } else {
        result.outcome = body_failed ? Outcome::failed : Outcome::passed;
        result.failure_text = std::move(failure);
    }
    return result;
}

}  // namespace harness
