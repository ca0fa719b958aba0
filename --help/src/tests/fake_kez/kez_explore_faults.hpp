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
    // Its shortest failing history may have two commands overlap in one order only, which the run
    // for the record need not repeat: the report may then say the history passed when it ran again.
    bool may_shrink_to_a_race = false;
};

void PrintTo(const ExploreRow& row, std::ostream* out);

const std::vector<ExploreRow>& kez_explore_fault_rows();
