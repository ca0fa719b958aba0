// The faults that kez_explore must find: realistic bugs of every kind its generators aim at, none
// of which the fixed cases of the other two programs were written for.
#pragma once

#include <string>
#include <vector>

#include "fault.hpp"

// A fault, and the rule of the README that the explorer's report must name when it finds it.
struct ExploreRow {
    fake_kez::Fault fault;
    std::string rule;
};

const std::vector<ExploreRow>& kez_explore_fault_rows();
