#include "harness/scheduler.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "case_thread.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

struct Running {
    Clock::time_point since;
    bool reported_slow = false;
};

CaseResult ended_without_running(const std::string& name, std::string why) {
    return {name, Outcome::interrupted, {}, std::move(why)};
}

}  // namespace

std::vector<CaseResult> run_cases(const Catalogue& catalogue,
                                  const std::vector<std::size_t>& selected,
                                  std::size_t max_parallel, const SchedulerEvents& events) {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::size_t, CaseResult>> done;  // guarded by mutex

    std::map<std::size_t, Running> running;      // only touched by this thread
    std::map<std::size_t, std::thread> threads;  // joined as their cases finish
    std::vector<CaseResult> results;
    results.reserve(selected.size());
    std::size_t next = 0;

    std::optional<std::string> first_failure;  // with fail_fast, why nothing more starts
    const auto finish = [&](CaseResult result) {
        result.round = events.round;
        if (events.fail_fast && !first_failure && result.outcome == Outcome::failed) {
            first_failure = result.name;
        }
        if (events.case_finished) events.case_finished(result);
        results.push_back(std::move(result));
    };
    const auto stopping = [&] { return events.stop != nullptr && events.stop->stop_requested(); };
    if (events.stop != nullptr) {
        events.stop->set_waker([&] {
            std::lock_guard lock(mutex);
            changed.notify_all();
        });
    }

    while (results.size() < selected.size()) {
        if (stopping()) {
            const std::string why =
                "not started: the run was interrupted by " + events.stop->requested()->description;
            for (; next < selected.size(); ++next) {
                finish(ended_without_running(catalogue[selected[next]].name, why));
            }
        }
        if (first_failure) {
            const std::string why =
                "not run: " + *first_failure + " failed and --fail-fast stops the run there";
            for (; next < selected.size(); ++next) {
                finish({catalogue[selected[next]].name, Outcome::not_run, {}, why});
            }
        }
        while (next < selected.size() && running.size() < max_parallel && !first_failure) {
            const std::size_t index = selected[next];
            const Case& test_case = catalogue[index];
            std::thread thread;
            try {
                thread = events.start_thread([&, index] {
                    name_current_thread(catalogue[index].name);
                    CaseResult result = run_case_body(catalogue[index]);
                    {
                        std::lock_guard lock(mutex);
                        done.emplace_back(index, std::move(result));
                    }
                    changed.notify_all();
                });
            } catch (const std::system_error& e) {
                // Out of threads: a finishing case gives one back. With none running, nothing will.
                if (!running.empty()) break;
                finish({test_case.name,
                        Outcome::failed,
                        {},
                        std::string("could not start a thread for this case: ") + e.what()});
                ++next;
                continue;
            }
            running.emplace(index, Running{Clock::now()});
            threads.emplace(index, std::move(thread));
            ++next;
        }
        if (results.size() == selected.size()) break;

        // Wake for the next finished case, a stop request, or when a running case becomes slow.
        auto wake_at = Clock::now() + events.slow_after;
        for (const auto& [index, state] : running) {
            if (!state.reported_slow) wake_at = std::min(wake_at, state.since + events.slow_after);
        }
        const bool stop_seen = stopping();
        std::deque<std::pair<std::size_t, CaseResult>> finished_now;
        {
            std::unique_lock lock(mutex);
            changed.wait_until(lock, wake_at,
                               [&] { return !done.empty() || (!stop_seen && stopping()); });
            finished_now.swap(done);
        }
        for (auto& [index, result] : finished_now) {
            running.erase(index);
            threads.at(index).join();
            threads.erase(index);
            // Failing after a stop is most likely the stop's doing (its children were killed).
            if (result.outcome == Outcome::failed && stopping()) {
                result.outcome = Outcome::interrupted;
                result.failure_text = "interrupted by " + events.stop->requested()->description +
                                      " while running; the case then ended with:\n" +
                                      result.failure_text;
            }
            finish(std::move(result));
        }
        const auto now = Clock::now();
        for (auto& [index, state] : running) {
            if (!state.reported_slow && now - state.since >= events.slow_after) {
                state.reported_slow = true;
                if (events.still_running) {
                    events.still_running(
                        catalogue[index].name,
                        std::chrono::duration_cast<std::chrono::seconds>(now - state.since));
                }
            }
        }
    }
    if (events.stop != nullptr) events.stop->set_waker({});
    return results;
}

}  // namespace harness
