// Runs the selected cases, each on a thread of its own started for it and named after it, at most
// `max_parallel` at once. Callbacks run on the calling thread, one at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "harness/case.hpp"
#include "harness/case_result.hpp"

namespace harness {

struct SchedulerEvents {
    std::function<void(const CaseResult&)> case_finished;
    std::function<void(const std::string& name, std::chrono::seconds elapsed)> still_running;
    std::chrono::seconds slow_after{60};  // a case running this long is named once; never stopped
};

// Returns the results in the order the cases finished.
std::vector<CaseResult> run_cases(const Catalogue& catalogue,
                                  const std::vector<std::size_t>& selected,
                                  std::size_t max_parallel, const SchedulerEvents& events);

}  // namespace harness
