#pragma once

#include <string>
#include <vector>

#include "bundled_kez/run.hpp"

namespace kez {

// Hooks exit 0 whatever happens: a failing hook must never block the assistant. Problems go to
// standard error.
int hook_check(const Streams& io, const Options& options);
int hook_idle(const Streams& io);

// Exit 0 when stored, 2 when refused (the reason on standard error, nothing written), 1 when the
// store failed.
int deliver(const std::vector<std::string>& args, const Streams& io);

}  // namespace kez
