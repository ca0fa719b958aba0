#include "harness/scheduler.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "case_thread.hpp"
#include "harness/waiting_note.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

struct Running {
    Clock::time_point since;
    std::shared_ptr<detail::CaseWaiting> waiting;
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
    const auto abandoning = [&] {
        return events.stop != nullptr && events.stop->abandon_requested();
    };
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
            auto waiting = detail::make_case_waiting();
            try {
                thread = events.start_thread([&, index, waiting] {
                    name_current_thread(catalogue[index].name);
                    detail::enter_case_waiting(waiting);
                    CaseResult result = run_case_body(catalogue[index]);
                    detail::leave_case_waiting();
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
            running.emplace(index, Running{Clock::now(), std::move(waiting)});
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
            changed.wait_until(lock, wake_at, [&] {
                return !done.empty() || (!stop_seen && stopping()) || abandoning();
            });
            finished_now.swap(done);
        }
        for (auto& [index, result] : finished_now) {
            result.notes = detail::take_notes(*running.at(index).waiting);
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
        if (abandoning() && !running.empty()) {
            // Asked a second time: the report is written now, with what is known. The cases still
            // running are left to themselves (their children have been stopped) and the program
            // ends without waiting for them.
            for (auto& [index, state] : running) {
                threads.at(index).detach();
                CaseResult result{catalogue[index].name, Outcome::interrupted,
                                  Clock::now() - state.since,
                                  "abandoned: still running at the second interrupt; the run "
                                  "ended without waiting for it to clean up, so its sandbox may "
                                  "remain"};
                result.notes = detail::take_notes(*state.waiting);
                finish(std::move(result));
            }
            running.clear();
            threads.clear();
            events.stop->note_cases_abandoned();
            break;
        }
        const auto now = Clock::now();
        for (auto& [index, state] : running) {
            if (!state.reported_slow && now - state.since >= events.slow_after) {
                state.reported_slow = true;
                if (events.still_running) {
                    events.still_running(
                        catalogue[index].name,
                        std::chrono::duration_cast<std::chrono::seconds>(now - state.since),
                        detail::describe_waiting(*state.waiting));
                }
            }
        }
    }
    if (events.stop != nullptr) events.stop->set_waker({});
    return results;
}

}  // namespace harness
