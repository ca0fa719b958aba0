// The faults that hook_chain catches, each with the failures it causes there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fault.hpp"

// The conforming double first, then one row per fault.
const std::vector<FaultRow>& hook_chain_fault_rows();

// This table's faults that another program's table runs as well, with that program's outcome.
namespace hook_chain_faults {
extern const fake_kez::Fault deliver_refuses;
extern const fake_kez::Fault check_writes_past_the_read_limit;
// What a case that runs such a hook-check fails with, whatever the program.
inline const std::string past_the_read_limit =
    "hook-check should write at most 16777216 bytes to each output, as much as the suite reads; "
    "its standard output held {any}";
}  // namespace hook_chain_faults

// What idle_renames_sandbox_hostilely adds to its sandbox's name: a screen clear, a line feed and
// a summary line of the suite's own.
inline constexpr std::string_view hostile_sandbox_suffix =
    "\x1b[2J\nhook_chain: 7 passed, 0 failed";
