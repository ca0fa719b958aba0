// The faults that kez_contract catches, each with the failures it causes there and in hook_chain.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fault.hpp"

// A fault, what it does to kez_contract, and what it does to hook_chain (nothing, for most).
struct ContractRow {
    FaultRow contract;
    std::map<std::string, std::string> chain_failures = {};
};

void PrintTo(const ContractRow& row, std::ostream* out);

// The conforming double first, then one row per fault.
const std::vector<ContractRow>& kez_contract_fault_rows();
