#pragma once

#include <chrono>
#include <string>

namespace harness {

enum class Outcome { passed, failed, ignored };

struct CaseResult {
    std::string name;
    Outcome outcome = Outcome::passed;
    std::chrono::nanoseconds duration{0};
    std::string failure_text;  // the full report text of a failed case; empty otherwise
};

}  // namespace harness
