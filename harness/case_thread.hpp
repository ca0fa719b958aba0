// Runs one case body and turns whatever escapes it into an outcome.
#pragma once

#include "harness/case.hpp"
#include "harness/case_result.hpp"

namespace harness {

// Runs the body on the calling thread. Nothing thrown by the body escapes.
CaseResult run_case_body(const Case& test_case);

// Linux keeps at most 15 bytes of a thread's name; longer case names are cut there.
void name_current_thread(const std::string& name);

}  // namespace harness
