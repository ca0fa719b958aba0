// The entry of a suite program: interrupts and signals from kez watched, the cases run, and what
// kez left running stopped at the end.
#pragma once

#include <string>

#include "harness/case.hpp"
#include "harness/under_test.hpp"

namespace support {

// An interrupt stops every kez child and what it started, so each case unwinds and removes its
// sandbox and the reports are still written; a second one abandons the cases still running and
// writes the reports at once. A signal a kez process sends the suite ends nothing: it is noted in
// the report of the case that started that kez.
int run_suite_main(const std::string& suite_name, const harness::Catalogue& catalogue, int argc,
                   const char* const* argv, const harness::UnderTest& under_test);

}  // namespace support
