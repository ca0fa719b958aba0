// The faults that hook_chain catches, each with the failures it causes there.
#pragma once

#include <vector>

#include "fault.hpp"

// The conforming double first, then one row per fault.
const std::vector<FaultRow>& hook_chain_fault_rows();

// This table's faults that another program's table runs as well, with that program's outcome.
namespace hook_chain_faults {
extern const fake_kez::Fault deliver_refuses;
}
