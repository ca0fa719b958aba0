// The scheduler when the system has no thread to give: no case is lost and the run still ends.
#include "harness/scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>

namespace {

using harness::Case;
using harness::CaseResult;
using harness::Outcome;

// Each body adds one to the caller's counter, so its value after a run tells how many bodies ran.
// The lambdas hold a reference, so the counter must outlive the catalogue. It is atomic because
// bodies may run on different threads.
harness::Catalogue three_passing_cases(std::atomic<int>& bodies_run) {
    harness::Catalogue catalogue;
    for (const char* name : {"one", "two", "three"}) {
        catalogue.push_back({name, [&bodies_run] { ++bodies_run; }});
    }
    return catalogue;
}

// The kind of error std::thread's constructor throws when the system cannot start a thread.
std::system_error no_thread() {
    return std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                             "thread");
}

TEST(SchedulerOutOfThreads, ACaseWaitsForARunningOneToFinishAndThenRuns) {
    std::atomic<int> bodies_run{0};
    const harness::Catalogue catalogue = three_passing_cases(bodies_run);
    harness::SchedulerEvents events;
    int attempts = 0;
    // Every second attempt finds no thread, and always while another case is running.
    events.start_thread = [&](std::function<void()> body) {
        // Calls 1, 3 and 5 start a thread while 2 and 4 throw, so three started threads take at
        // least five calls.
        if (++attempts % 2 == 0) throw no_thread();
        return std::thread(std::move(body));
    };
    const std::vector<CaseResult> results = harness::run_cases(catalogue, {0, 1, 2}, 3, events);

    ASSERT_EQ(results.size(), 3u);
    for (const CaseResult& r : results) EXPECT_EQ(r.outcome, Outcome::passed) << r.name;
    EXPECT_EQ(bodies_run, 3);
    EXPECT_GT(attempts, 3);
}

TEST(SchedulerOutOfThreads, WithNoCaseRunningEachCaseFailsWithTheReason) {
    std::atomic<int> bodies_run{0};
    const harness::Catalogue catalogue = three_passing_cases(bodies_run);
    harness::SchedulerEvents events;
    // The return type is spelled out because a lambda that only throws would deduce void, which
    // does not convert to std::thread.
    events.start_thread = [](std::function<void()>) -> std::thread { throw no_thread(); };
    const std::vector<CaseResult> results = harness::run_cases(catalogue, {0, 1, 2}, 3, events);

    ASSERT_EQ(results.size(), 3u);
    for (const CaseResult& r : results) {
        EXPECT_EQ(r.outcome, Outcome::failed) << r.name;
        // The reason comes from a fresh error because the wording of what() differs between
        // standard libraries.
        EXPECT_EQ(r.failure_text,
                  "could not start a thread for this case: " + std::string(no_thread().what()));
    }
    EXPECT_EQ(bodies_run, 0);
}

}  // namespace
