#pragma once

#include "harness/case.hpp"

namespace hook_chain {

inline constexpr const char* suite_name = "hook_chain";

// Every case, in byte order of the names.
harness::Catalogue catalogue();

}  // namespace hook_chain
