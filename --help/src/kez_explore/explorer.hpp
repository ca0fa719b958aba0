// The explorer's one case: RapidCheck generates histories of kez commands for random casts of
// agents, each history runs in a fresh sandbox beside the contract model, and a failing history is
// shrunk by RapidCheck to a short one, which is then run once more with every kez run recorded, so
// the report shows it like any failed case.
#pragma once

#include "harness/case_context.hpp"
#include "settings.hpp"

namespace kez_explore {

// Runs histories until `settings.histories` have run or its budget is spent; throws the failure
// of the shrunk history when one breaks the contract. With `settings.replay`, runs that history.
// Only the history run for the report goes to the record of the case `context` belongs to.
void explore(const Settings& settings, harness::CaseContext& context);

}  // namespace kez_explore
