// The suite's cases, one function each; the catalogue lists them.
#pragma once

namespace hook_chain {

// Idle-ready scenarios.
void hook_check_clears_idle_ready();
void hook_idle_sets_idle_ready();

}  // namespace hook_chain
