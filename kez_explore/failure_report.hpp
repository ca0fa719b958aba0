// The history a failure report shows: run once more with every kez run recorded, and reported
// like any failed case, with the line that replays it.
#pragma once

#include <exception>
#include <string>

#include "generated_history.hpp"
#include "harness/case_context.hpp"

namespace kez_explore {

// What a failed history threw, as its report says it.
std::string failure_text(const std::exception_ptr& failure);

// --replay: runs the history of `code` once, recorded in `context`, as RapidCheck makes it again;
// throws its failure with the history around it, or prints that it passed.
void replay(harness::CaseContext& context, const std::string& code);

// Runs `shortest` once more with its kez runs recorded (up to three times, as a history whose runs
// overlap may need a few tries to go the failing way again), straight from what was generated:
// RapidCheck's own replay would walk the whole path its shrinking took, running a history at every
// turn, which no time limit covers. Throws its failure with the history around it and
// `how_found`; when it passed, fails the case saying so, with `found_failure`.
void run_for_the_record(harness::CaseContext& context, const GeneratedHistory& shortest,
                        const std::exception_ptr& found_failure, const std::string& code,
                        const std::string& how_found);

}  // namespace kez_explore
