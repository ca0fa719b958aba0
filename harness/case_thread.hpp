// Runs one case body and turns whatever escapes it into an outcome.
#pragma once

#include "harness/case.hpp"
#include "harness/case_result.hpp"
#include "harness/system.hpp"  // name_current_thread

namespace harness {

// Runs the body on the calling thread. Nothing thrown by the body escapes.
CaseResult run_case_body(const Case& test_case);

}  // namespace harness
