#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// `interrupted`: the run was stopped from outside while the case was running (and it then failed),
// or before it could start. `not_run`: --fail-fast kept it from starting after another case failed.
enum class Outcome { passed, failed, interrupted, not_run };

// What made a case fail: one of its checks, or an error in a step it took (anything else thrown).
enum class FailureKind { check, error };

struct SourcePlace {
    std::string file;
    std::uint_least32_t line = 0;
};

struct CaseResult {
    std::string name;
    Outcome outcome = Outcome::passed;
    std::chrono::nanoseconds duration{0};
    std::string failure_text;  // the full report text of a failed case, every byte; empty otherwise
    FailureKind failure_kind = FailureKind::check;
    std::optional<SourcePlace> failed_at{};  // the failing check, when a check failed
    // The case's record, the text it attached while it ran (see case_context.hpp); reported only
    // when it failed.
    std::string record{};
    std::size_t round = 1;  // which round of a repeated run (--repeat) it ran in, from 1
    // Sandboxes the case kept (--keep-sandbox), each named in the report whatever the outcome.
    std::vector<std::string> kept_sandboxes{};
    // Lines added to the case while it ran (see CaseContext::add_note and note_for_case_on_thread),
    // reported whatever the outcome.
    std::vector<std::string> notes{};
};

}  // namespace harness
