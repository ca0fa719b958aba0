// The explorer's catalogue: one case, the random histories.
#pragma once

#include "harness/case.hpp"
#include "settings.hpp"

namespace kez_explore {

inline constexpr const char* suite_name = "kez_explore";

// The case reads `settings` when it runs, after the command line has filled them in.
harness::Catalogue catalogue(const Settings& settings);

}  // namespace kez_explore
