// A request to end a run early, made from outside the cases (an interrupt).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace harness {

struct StopRequest {
    int signal = 0;           // the run's exit status becomes 128 + signal
    std::string description;  // how reports name it, e.g. "SIGINT"
};

// Shared between whoever asks for the stop (any thread) and the run that honours it: no case
// starts after the request, and cases that fail after it are reported as interrupted.
class StopSource {
  public:
    // The first request counts; later ones are ignored.
    void request(int signal, std::string description);
    std::optional<StopRequest> requested() const;
    bool stop_requested() const { return requested_.load(); }

    // A second request: cases still running are abandoned, so the report is written at once. The
    // run marks that it did so, and the program must then end without waiting for their threads.
    void request_abandon();
    bool abandon_requested() const { return abandon_.load(); }
    void note_cases_abandoned() { cases_abandoned_ = true; }
    bool cases_abandoned() const { return cases_abandoned_.load(); }

    // Called on the requesting thread right after a request, so a waiting run wakes up. Set by
    // the run while it is in progress; an empty function clears it, after any wake in progress.
    void set_waker(std::function<void()> wake);

  private:
    mutable std::mutex mutex_;
    std::optional<StopRequest> request_;
    std::function<void()> wake_;
    std::atomic<bool> requested_{false};
    std::atomic<bool> abandon_{false};
    std::atomic<bool> cases_abandoned_{false};
};

}  // namespace harness
