#include "harness/scheduler.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "harness/case_thread.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

struct Running {
    Clock::time_point since;
    bool reported_slow = false;
};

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

    while (results.size() < selected.size()) {
        while (next < selected.size() && running.size() < max_parallel) {
            const std::size_t index = selected[next++];
            running.emplace(index, Running{Clock::now()});
            threads.emplace(index, std::thread([&, index] {
                                const Case& test_case = catalogue[index];
                                name_current_thread(test_case.name);
                                CaseResult result = run_case_body(test_case);
                                {
                                    std::lock_guard lock(mutex);
                                    done.emplace_back(index, std::move(result));
                                }
                                changed.notify_one();
                            }));
        }

        // Wake for the next finished case, or when the next running case becomes slow.
        auto wake_at = Clock::now() + events.slow_after;
        for (const auto& [index, state] : running) {
            if (!state.reported_slow) wake_at = std::min(wake_at, state.since + events.slow_after);
        }
        std::deque<std::pair<std::size_t, CaseResult>> finished_now;
        {
            std::unique_lock lock(mutex);
            changed.wait_until(lock, wake_at, [&] { return !done.empty(); });
            finished_now.swap(done);
        }
        for (auto& [index, result] : finished_now) {
            running.erase(index);
            threads.at(index).join();
            threads.erase(index);
            if (events.case_finished) events.case_finished(result);
            results.push_back(std::move(result));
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
    return results;
}

}  // namespace harness
