// Runs one case body and turns whatever escapes it into an outcome.
#pragma once

#include <memory>

#include "harness/case.hpp"
#include "harness/case_result.hpp"
#include "harness/kept_sandbox.hpp"
#include "harness/system.hpp"  // name_current_thread

namespace harness {

// Runs the body on the calling thread, handing it a context of its own with the user's `keep`
// choice and the scheduler's `waiting` slot. Nothing thrown by the body escapes.
CaseResult run_case_body(const Case& test_case, KeepSandbox keep,
                         std::shared_ptr<detail::CaseWaiting> waiting);

}  // namespace harness
