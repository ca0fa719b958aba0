#pragma once

#include <string>
#include <vector>

namespace kez {

// Hooks exit 0 whatever happens: a failing hook must never block the assistant. Problems go to
// standard error.
int hook_check();
int hook_idle();

// Exit 0 when stored, 2 when refused (the reason on standard error, nothing written), 1 when the
// store failed.
int deliver(const std::vector<std::string>& args);

}  // namespace kez
