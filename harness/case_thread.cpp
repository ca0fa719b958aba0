#include "harness/case_thread.hpp"

#include <pthread.h>

#include <exception>

namespace harness {

void name_current_thread(const std::string& name) {
    constexpr std::size_t max_thread_name = 15;
    pthread_setname_np(pthread_self(), name.substr(0, max_thread_name).c_str());
}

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
    } catch (const std::exception& e) {  // a failed check or any other error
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
