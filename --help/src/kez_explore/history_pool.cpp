/*
 * Runs tasks on a fixed set of threads and keeps the failure with the lowest task index. add
 * blocks until the queue is empty, so tasks are made only as workers take them; finish closes the
 * queue and joins the threads.
 */
#include "history_pool.hpp"

namespace kez_explore {

HistoryPool::HistoryPool(std::size_t threads) {
    threads_.reserve(threads);
    try {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this, i] { work(i); });
    } catch (...) {
        // The destructor does not run when a constructor throws, and destroying a joinable thread
        // ends the program, so the threads already started are joined here.
        finish();
        throw;
    }
}

HistoryPool::~HistoryPool() { finish(); }

bool HistoryPool::add(Task task) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.empty() || failure_; });
    if (failure_) return false;
    waiting_.emplace_back(added_++, std::move(task));
    changed_.notify_all();
    return true;
}

std::optional<HistoryPool::Failure> HistoryPool::finish() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    const std::lock_guard lock(mutex_);
    if (!failure_) return std::nullopt;
    return Failure{first_failed_.load(), failure_};
}

void HistoryPool::work(std::size_t number) {
    for (;;) {
        std::pair<std::size_t, Task> next;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !waiting_.empty() || closing_; });
            // Closing alone does not end a worker: tasks still queued are taken first.
            if (waiting_.empty()) return;
            next = std::move(waiting_.front());
            waiting_.pop_front();
            changed_.notify_all();
        }
        const std::size_t index = next.first;
        if (stopped(index)) continue;
        try {
            next.second(Worker{number, [this, index] { return stopped(index); }});
        } catch (...) {
            const std::lock_guard lock(mutex_);
            // Tasks may fail out of order: a failure of task 5 replaces one of task 7, but not the
            // reverse.
            if (index < first_failed_.load()) {
                first_failed_ = index;
                failure_ = std::current_exception();
            }
            changed_.notify_all();
        }
    }
}

}  // namespace kez_explore
