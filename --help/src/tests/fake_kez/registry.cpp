/*
 * Searches the tables of hook_chain, kez_contract and kez_explore in that order and returns a
 * pointer into the first matching row, so a repeated name hides the later fault.
 */
#include "registry.hpp"

#include "hook_chain_faults.hpp"
#include "kez_contract_faults.hpp"
#include "kez_explore_faults.hpp"

const fake_kez::Fault* find_fault(const std::string& name) {
    for (const FaultRow& row : hook_chain_fault_rows()) {
        if (row.fault.name == name) return &row.fault;
    }
    for (const ContractRow& row : kez_contract_fault_rows()) {
        if (row.contract.fault.name == name) return &row.contract.fault;
    }
    for (const ExploreRow& row : kez_explore_fault_rows()) {
        if (row.fault.name == name) return &row.fault;
    }
    return nullptr;
}
