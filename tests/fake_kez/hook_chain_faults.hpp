// The faults that hook_chain catches, each with the failures it causes there.
#pragma once

#include <string_view>
#include <vector>

#include "fault.hpp"

// The conforming double first, then one row per fault.
const std::vector<FaultRow>& hook_chain_fault_rows();

// This table's faults that another program's table runs as well, with that program's outcome.
namespace hook_chain_faults {
extern const fake_kez::Fault deliver_refuses;
}

// What idle_renames_sandbox_hostilely adds to its sandbox's name: a screen clear, a line feed and
// a summary line of the suite's own.
inline constexpr std::string_view hostile_sandbox_suffix =
    "\x1b[2J\nhook_chain: 7 passed, 0 failed";
