// The faults that kez_explore must find: realistic bugs of every kind its generators aim at, none
// of which the fixed cases of the other two programs were written for.
#pragma once

#include <string>
#include <vector>

#include "fault.hpp"

// A fault, and the rules of docs/contract.md of which the explorer's report must name one when it
// finds it (a text mangled on its way is seen by a hook-check alone or by hook-checks that
// overlap).
struct ExploreRow {
    fake_kez::Fault fault;
    std::vector<std::string> rules;
    bool links_outside = false;  // needs a database outside the sandbox (spool_hiding.hpp)
};

void PrintTo(const ExploreRow& row, std::ostream* out);

const std::vector<ExploreRow>& kez_explore_fault_rows();
