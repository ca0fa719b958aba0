#pragma once

#include "harness/case.hpp"

namespace kez_contract {

inline constexpr const char* suite_name = "kez_contract";

// Every case, in byte order of the names.
harness::Catalogue catalogue();

}  // namespace kez_contract
