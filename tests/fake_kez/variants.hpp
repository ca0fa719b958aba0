// Conforming variants of the kez double: each differs from the bundled kez only where the contract
// (docs/contract.md) leaves the choice to kez (where deliver stores a text, whether and when
// hook-check hands over the inbox's message files and how many at once, how the hook output's JSON
// is laid out and escaped, what a hook for a session no agent holds prints, what markers hold and
// what is left at a marker's name once it is gone, what else kez keeps in the perch, what it
// writes on standard error, which of two overlapping lookups the session cache keeps). A suite
// program must pass all of its cases with every one of them.
//
// The double reads FAKE_KEZ_VARIANT (unset or empty: none) beside FAKE_KEZ_FAULT;
// `FAKE_KEZ_VARIANT=list fake_kez` prints their names, one a line. A fault test runs every variant
// with `testing::ValuesIn(fake_kez::variant_names())` and the variable set for the suite's run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fault.hpp"

namespace fake_kez {

// The double as it would run without the variant (the bundled kez, with the fault if one is set).
using Runner = std::function<Outcome(const Invocation&)>;

struct Variant {
    std::string name;
    Outcome (*run)(const Invocation& call, const Runner& kez);
};

const std::vector<Variant>& variants();
std::vector<std::string> variant_names();

// The variant of that name; nullptr when there is none.
const Variant* find_variant(const std::string& name);

}  // namespace fake_kez
