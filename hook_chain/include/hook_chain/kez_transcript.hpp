// The glue between the generic harness and the kez support: a failing case's report carries the
// transcript of its kez runs and what kez left in its sandbox. Shared by every suite program.
#pragma once

#include <functional>

#include "harness/under_test.hpp"

namespace hook_chain {

// Runs `body` with its kez runs and sandboxes recorded; when it throws, the record becomes the
// case's captured output before the exception goes on to the harness.
std::function<void()> with_kez_transcript(std::function<void()> body);

// The configured kez, as the reports and --help name it.
harness::UnderTest kez_under_test();

}  // namespace hook_chain
