#pragma once

#include <chrono>
#include <string>

namespace harness {

// `interrupted`: the run was stopped from outside while the case was running (and it then failed),
// or before it could start.
enum class Outcome { passed, failed, ignored, interrupted };

struct CaseResult {
    std::string name;
    Outcome outcome = Outcome::passed;
    std::chrono::nanoseconds duration{0};
    std::string failure_text;  // the full report text of a failed case; empty otherwise
};

}  // namespace harness
