// The explorer's one case: RapidCheck generates histories of kez commands for random casts of
// agents, each history runs in a fresh sandbox beside the contract model, and a failing history is
// shrunk by RapidCheck to a short one, which is then run once more with every kez run recorded, so
// the report shows it like any failed case.
#pragma once

#include "settings.hpp"

namespace kez_explore {

// Runs histories until `settings.histories` have run or its budget is spent; throws the failure
// of the shrunk history when one breaks the contract. With `settings.replay`, runs that history.
void explore(const Settings& settings);

}  // namespace kez_explore
