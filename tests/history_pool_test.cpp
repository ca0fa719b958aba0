// The explorer's pool of threads for histories: histories run side by side, and the failure it
// reports is the first in the order they were added, whichever thread failed first. Every test
// orders its threads with latches, not with time.
#include "history_pool.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using kez_explore::HistoryPool;

// Latch's interface on a mutex and a condition variable. The cross compiler's Latch waits
// on an atomic, and without a futex (Windows) libstdc++ 12 may miss the wake-up: under Wine one run
// of RunsHistoriesSideBySide in ten never ended.
class Latch {
  public:
    explicit Latch(int count) : count_(count) {}
    void count_down() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0) reached_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        reached_.wait(lock, [this] { return count_ <= 0; });
    }
    void arrive_and_wait() {
        count_down();
        wait();
    }

  private:
    std::mutex mutex_;
    std::condition_variable reached_;
    int count_;
};

struct Broke : std::runtime_error {
    explicit Broke(int n) : std::runtime_error("history " + std::to_string(n)), n(n) {}
    int n;
};

int broken(const std::exception_ptr& what) {
    try {
        std::rethrow_exception(what);
    } catch (const Broke& b) {
        return b.n;
    }
}

TEST(HistoryPool, RunsHistoriesSideBySide) {
    HistoryPool pool(2);
    // Each waits for the other to have started: on one thread, neither would end.
    Latch both_started(2);
    std::atomic<int> ran{0};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pool.add([&](const HistoryPool::Worker&) {
            both_started.arrive_and_wait();
            ++ran;
        }));
    }
    EXPECT_FALSE(pool.finish());
    EXPECT_EQ(ran, 2);
}

// History 1 fails first; history 0, still running, fails after it and is the one reported.
TEST(HistoryPool, ReportsTheFirstFailureInOrderNotInTime) {
    HistoryPool pool(2);
    Latch one_failed(1);
    ASSERT_TRUE(pool.add([&](const HistoryPool::Worker& w) {
        one_failed.wait();
        EXPECT_FALSE(w.stopped()) << "a history before the failing one runs to its end";
        throw Broke(0);
    }));
    ASSERT_TRUE(pool.add([&](const HistoryPool::Worker&) {
        struct Arrive {
            Latch& l;
            ~Arrive() { l.count_down(); }
        } arrive{one_failed};
        throw Broke(1);
    }));
    const std::optional<HistoryPool::Failure> failure = pool.finish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->index, 0u);
    EXPECT_EQ(broken(failure->what), 0);
}

// History 0 fails while history 1 runs: 1 is told to stop, nothing is added after it, and a
// history that waited for a thread never starts.
TEST(HistoryPool, StopsTheHistoriesAfterAFailure) {
    HistoryPool pool(2);
    Latch second_started(1);
    std::atomic<bool> second_saw_stop{false};
    std::atomic<bool> third_ran{false};
    ASSERT_TRUE(pool.add([&](const HistoryPool::Worker&) {
        second_started.wait();
        throw Broke(0);
    }));
    ASSERT_TRUE(pool.add([&](const HistoryPool::Worker& w) {
        EXPECT_FALSE(w.stopped());
        second_started.count_down();
        // Bounded, so a pool that never says stop fails the test instead of hanging it.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!w.stopped() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
        }
        second_saw_stop = w.stopped();
    }));
    // Both threads are busy: this one waits, and is dropped when 0 fails.
    pool.add([&](const HistoryPool::Worker&) { third_ran = true; });
    const std::optional<HistoryPool::Failure> failure = pool.finish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->index, 0u);
    EXPECT_TRUE(second_saw_stop);
    EXPECT_FALSE(third_ran);
    EXPECT_FALSE(pool.add([](const HistoryPool::Worker&) {}))
        << "no history is added after a failure";
}

TEST(HistoryPool, GivesEachThreadItsOwnNumber) {
    HistoryPool pool(3);
    Latch all_started(3);
    std::array<std::atomic<int>, 3> by_thread{};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool.add([&](const HistoryPool::Worker& w) {
            all_started.arrive_and_wait();
            ++by_thread.at(w.number);
        }));
    }
    EXPECT_FALSE(pool.finish());
    for (const auto& n : by_thread) EXPECT_EQ(n, 1);
}

}  // namespace
