#include "harness/stop.hpp"

namespace harness {

// The waker runs under our lock, so clearing it waits for a wake in progress: the run's lock and
// condition variable it touches outlive it. The run therefore never calls requested() while it
// holds its own lock (stop_requested() takes no lock).
void StopSource::request(int signal, std::string description) {
    std::lock_guard lock(mutex_);
    if (request_) return;
    request_ = StopRequest{signal, std::move(description)};
    requested_ = true;
    if (wake_) wake_();
}

void StopSource::request_abandon() {
    std::lock_guard lock(mutex_);
    abandon_ = true;
    if (wake_) wake_();
}

std::optional<StopRequest> StopSource::requested() const {
    std::lock_guard lock(mutex_);
    return request_;
}

void StopSource::set_waker(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

}  // namespace harness
