// Runs the explorer's histories on several threads at once. Each history has a sandbox of its own,
// so histories are as independent as the cases of a program, and a kez that starts slowly, or a
// step that waits out a lock, keeps one thread busy instead of the whole run.
//
// Histories are numbered in the order they are added. When one fails, those after it are stopped
// (a running one before its next step, a waiting one before it starts) and those before it run to
// their end, so the failure reported is the first in that order, whichever thread got to it first:
// the same seed and number of histories find the same failing history, as they would on one thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kez_explore {

class HistoryPool {
  public:
    // What a history is told as it runs: the thread it runs on, counted from 0 (for what each
    // thread keeps of its own), and whether it must stop because a history before it failed.
    struct Worker {
        std::size_t number = 0;
        std::function<bool()> stopped;
    };
    // Runs one history; throws what made it fail.
    using Task = std::function<void(const Worker&)>;

    struct Failure {
        std::size_t index = 0;  // counted from 0 in the order the histories were added
        std::exception_ptr what;
    };

    explicit HistoryPool(std::size_t threads);
    // Waits for the threads, as finish does.
    ~HistoryPool();
    HistoryPool(const HistoryPool&) = delete;
    HistoryPool& operator=(const HistoryPool&) = delete;

    // Adds the next history. Waits while one already waits for a free thread, so the histories are
    // made about as fast as they run. False, and `task` dropped, once a history has failed: no
    // history after it is needed.
    bool add(Task task);
    // Waits until every history added has ended or been stopped; the first failure in the order
    // they were added, if any.
    std::optional<Failure> finish();

  private:
    void work(std::size_t number);
    bool stopped(std::size_t index) const { return index > first_failed_.load(); }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::size_t, Task>> waiting_;
    std::size_t added_ = 0;
    bool closing_ = false;
    std::atomic<std::size_t> first_failed_{std::numeric_limits<std::size_t>::max()};
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

}  // namespace kez_explore
