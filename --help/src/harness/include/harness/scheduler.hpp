// Runs the selected cases, each on a thread of its own started for it and named after it, at most
// `max_parallel` at once. Callbacks run on the calling thread, one at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness/case.hpp"
#include "harness/case_result.hpp"
#include "harness/kept_sandbox.hpp"
#include "harness/stop.hpp"

namespace harness {

struct SchedulerEvents {
    std::function<void(const CaseResult&)> case_finished;
    // `waiting_on`: what the case's WaitingNote says (see waiting_note.hpp), or empty.
    std::function<void(const std::string& name, std::chrono::seconds elapsed,
                       const std::string& waiting_on)>
        still_running;
    std::chrono::seconds slow_after{60};  // a case running this long is named once; never stopped
    // When it is requested, no further case starts and cases that then fail count as interrupted.
    StopSource* stop = nullptr;
    // After the first failure no further case starts; the running ones finish and the rest end
    // as not run.
    bool fail_fast = false;
    std::size_t round = 1;                         // written into every result
    KeepSandbox keep_sandbox = KeepSandbox::none;  // handed to every case in its context
    // Starts a case's thread; throws std::system_error when the system has none to give.
    std::function<std::thread(std::function<void()>)> start_thread = [](std::function<void()> f) {
        return std::thread(std::move(f));
    };
};

// Returns the results in the order the cases finished. A case whose thread cannot be started
// waits until a running case finishes and is then tried again; with no case running, it fails
// with the system's reason. No case is lost either way.
std::vector<CaseResult> run_cases(const Catalogue& catalogue,
                                  const std::vector<std::size_t>& selected,
                                  std::size_t max_parallel, const SchedulerEvents& events);

}  // namespace harness
