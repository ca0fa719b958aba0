#include "harness/scheduler.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "case_body.hpp"
#include "harness/waiting_note.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

struct Running {
    Clock::time_point since;
    std::shared_ptr<detail::CaseWaiting> waiting;
    bool reported_slow = false;
};

using Finished = std::deque<std::pair<std::size_t, CaseResult>>;  // by catalogue index

// One call of run_cases: the cases waiting to start, the ones running and the results so far.
// Everything but the finished cases' mailbox is touched by the calling thread alone.
class Scheduler {
  public:
    Scheduler(const Catalogue& catalogue, const std::vector<std::size_t>& selected,
              std::size_t max_parallel, const SchedulerEvents& events)
        : catalogue_(catalogue), selected_(selected), max_parallel_(max_parallel), events_(events) {
        results_.reserve(selected.size());
    }

    std::vector<CaseResult> run() {
        wake_on_stop_requests();
        while (!all_finished()) {
            end_the_cases_that_will_not_start();
            start_cases();
            if (all_finished()) break;
            record_finished(wait_for_a_change());
            if (abandoning() && !running_.empty()) {
                abandon_running_cases();
                break;
            }
            name_slow_cases();
        }
        if (events_.stop != nullptr) events_.stop->set_waker({});
        return std::move(results_);
    }

  private:
    bool all_finished() const { return results_.size() == selected_.size(); }
    bool stopping() const { return events_.stop != nullptr && events_.stop->stop_requested(); }
    bool abandoning() const { return events_.stop != nullptr && events_.stop->abandon_requested(); }
    const std::string& name_of(std::size_t index) const { return catalogue_[index].name; }

    // A stop request wakes the wait for finished cases.
    void wake_on_stop_requests() {
        if (events_.stop == nullptr) return;
        events_.stop->set_waker([this] {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        });
    }

    void finish(CaseResult result) {
        result.round = events_.round;
        if (events_.fail_fast && !first_failure_ && result.outcome == Outcome::failed) {
            first_failure_ = result.name;
        }
        if (events_.case_finished) events_.case_finished(result);
        results_.push_back(std::move(result));
    }

    // After a stop request, or a failure under --fail-fast, no further case starts.
    void end_the_cases_that_will_not_start() {
        if (stopping()) {
            const std::string why =
                "not started: the run was interrupted by " + events_.stop->requested()->description;
            for (; next_ < selected_.size(); ++next_) {
                finish({name_of(selected_[next_]), Outcome::interrupted, {}, why});
            }
        }
        if (first_failure_) {
            const std::string why =
                "not run: " + *first_failure_ + " failed and --fail-fast stops the run there";
            for (; next_ < selected_.size(); ++next_) {
                finish({name_of(selected_[next_]), Outcome::not_run, {}, why});
            }
        }
    }

    // Starts cases until `max_parallel` run. A case whose thread cannot be started waits for a
    // running case to finish; with none running, it fails with the system's reason.
    void start_cases() {
        while (next_ < selected_.size() && running_.size() < max_parallel_ && !first_failure_) {
            const std::size_t index = selected_[next_];
            auto waiting = detail::make_case_waiting();
            std::thread thread;
            try {
                thread = events_.start_thread([this, index, waiting] { run_case(index, waiting); });
            } catch (const std::system_error& e) {
                if (!running_.empty()) return;
                finish({name_of(index),
                        Outcome::failed,
                        {},
                        std::string("could not start a thread for this case: ") + e.what()});
                ++next_;
                continue;
            }
            running_.emplace(index, Running{Clock::now(), std::move(waiting)});
            threads_.emplace(index, std::move(thread));
            ++next_;
        }
    }

    // The body of a case's own thread: runs the case and posts its result.
    void run_case(std::size_t index, const std::shared_ptr<detail::CaseWaiting>& waiting) {
        name_current_thread(name_of(index));
        detail::enter_case_waiting(waiting);
        CaseResult result = run_case_body(catalogue_[index], events_.keep_sandbox, waiting);
        detail::leave_case_waiting();
        {
            std::lock_guard lock(mutex_);
            finished_.emplace_back(index, std::move(result));
        }
        changed_.notify_all();
    }

    // Waits for the next finished case, a stop request, or a running case becoming slow.
    Finished wait_for_a_change() {
        auto wake_at = Clock::now() + events_.slow_after;
        for (const auto& [index, state] : running_) {
            if (!state.reported_slow) wake_at = std::min(wake_at, state.since + events_.slow_after);
        }
        const bool stop_seen = stopping();
        Finished finished_now;
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, wake_at, [&] {
            return !finished_.empty() || (!stop_seen && stopping()) || abandoning();
        });
        finished_now.swap(finished_);
        return finished_now;
    }

    void record_finished(Finished finished_now) {
        for (auto& [index, result] : finished_now) {
            result.notes = detail::take_notes(*running_.at(index).waiting);
            running_.erase(index);
            threads_.at(index).join();
            threads_.erase(index);
            // Failing after a stop is most likely the stop's doing (its children were killed).
            if (result.outcome == Outcome::failed && stopping()) {
                result.outcome = Outcome::interrupted;
                result.failure_text = "interrupted by " + events_.stop->requested()->description +
                                      " while running; the case then ended with:\n" +
                                      result.failure_text;
            }
            finish(std::move(result));
        }
    }

    // Asked a second time: the report is written now, with what is known. The cases still running
    // are left to themselves (their children have been stopped) and the program ends without
    // waiting for them.
    void abandon_running_cases() {
        for (auto& [index, state] : running_) {
            threads_.at(index).detach();
            CaseResult result{name_of(index), Outcome::interrupted, Clock::now() - state.since,
                              "abandoned: still running at the second interrupt; the run ended "
                              "without waiting for it to clean up, so its sandbox may remain"};
            result.notes = detail::take_notes(*state.waiting);
            finish(std::move(result));
        }
        running_.clear();
        threads_.clear();
        events_.stop->note_cases_abandoned();
    }

    // A case running `slow_after` is named once, with what it waits on; it is never stopped.
    void name_slow_cases() {
        const auto now = Clock::now();
        for (auto& [index, state] : running_) {
            if (state.reported_slow || now - state.since < events_.slow_after) continue;
            state.reported_slow = true;
            if (events_.still_running) {
                events_.still_running(
                    name_of(index),
                    std::chrono::duration_cast<std::chrono::seconds>(now - state.since),
                    detail::describe_waiting(*state.waiting));
            }
        }
    }

    const Catalogue& catalogue_;
    const std::vector<std::size_t>& selected_;
    const std::size_t max_parallel_;
    const SchedulerEvents& events_;

    std::mutex mutex_;
    std::condition_variable changed_;
    Finished finished_;  // guarded by mutex_: what case threads posted since the last look

    std::map<std::size_t, Running> running_;
    std::map<std::size_t, std::thread> threads_;  // joined as their cases finish
    std::vector<CaseResult> results_;             // in the order the cases finished
    std::size_t next_ = 0;                        // into selected_: the next case to start
    std::optional<std::string> first_failure_;    // with fail_fast, why nothing more starts
};

}  // namespace

std::vector<CaseResult> run_cases(const Catalogue& catalogue,
                                  const std::vector<std::size_t>& selected,
                                  std::size_t max_parallel, const SchedulerEvents& events) {
    return Scheduler(catalogue, selected, max_parallel, events).run();
}

}  // namespace harness
